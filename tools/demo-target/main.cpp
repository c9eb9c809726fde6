// velmaron-demo-target STATE_FILE: shows a text field and a "Click me" button at a fixed place on the screen
// (top-left corner at 100,100; the field at 120..480 x 130..160, the button at 120..280 x 180..220) and writes
// what it received to STATE_FILE after every change:
//   text=<the field's text>
//   clicks=<number of button clicks>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace {

void writeState(const QString& path, const QString& text, int clicks) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write("text=" + text.toUtf8() + "\nclicks=" + QByteArray::number(clicks) + "\n");
}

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
    writeState(statePath, field.text(), clicks);

    window.show();
    field.setFocus();
    return app.exec();
}
