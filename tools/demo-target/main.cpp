// velmaron-demo-target STATE_FILE: shows a text field and a "Click me" button at a fixed place on the screen
// (top-left corner at 100,100; the field at 120..480 x 130..160, the button at 120..280 x 180..220) and writes
// what it received to STATE_FILE once its window is on the screen, then after every change:
//   text=<the field's text>
//   clicks=<number of button clicks>
// The file appears only when clicks and keys can reach the window, and is replaced whole, never seen half
// written.
#include <QApplication>
#include <QEvent>
#include <QSaveFile>
#include <QWindow>
#include <functional>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

void writeState(const QString& path, const QString& text, int clicks) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write("text=" + text.toUtf8() + "\nclicks=" + QByteArray::number(clicks) + "\n");
    file.commit();
}

// Calls back once, when the window is first exposed: the X server has mapped it.
class FirstExposure : public QObject {
public:
    explicit FirstExposure(std::function<void()> onExposed) : onExposed_(std::move(onExposed)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (onExposed_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            onExposed_();
            onExposed_ = nullptr;
        }
        return false;
    }

private:
    std::function<void()> onExposed_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString statePath = QString::fromLocal8Bit(argv[1]);

    QWidget window;
    window.setWindowTitle("Velmaron demo target");
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setGeometry(100, 100, 400, 150);

    QLineEdit field(&window);
    field.setGeometry(20, 30, 360, 30);
    QPushButton button("Click me", &window);
    button.setGeometry(20, 80, 160, 40);

    int clicks = 0;
    QObject::connect(&field, &QLineEdit::textChanged, [&] { writeState(statePath, field.text(), clicks); });
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        writeState(statePath, field.text(), clicks);
    });
    FirstExposure announce([&] { writeState(statePath, field.text(), clicks); });
    window.winId();  // makes the native window, so that its events can be watched
    window.windowHandle()->installEventFilter(&announce);

    window.show();
    field.setFocus();
    return app.exec();
}
