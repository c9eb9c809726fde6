// An image-format plugin for the formats the player's Qt reads (PNG and the icons' SVG) and one of its own.
#include <QImageIOPlugin>

#include "mark_on_load.h"

class PlantedImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "image_plugin.json")
public:
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray&) const override { return nullptr; }
};

#include "image_plugin.moc"
