import QtQuick
import Velmaron

// One named icon of the line-icon set, in one colour. An unknown name draws nothing.
Item {
    id: icon

    property string name: ""
    property color color: VelmaronTheme.dark ? "#E6E8EC" : "#1B1F27"
    property real stroke_width: Math.min(width, height) * 0.08
    readonly property alias part_count: painter.partCount
    readonly property alias painter: painter

    implicitWidth: 20
    implicitHeight: 20

    LineIconPainter {
        id: painter
        anchors.fill: parent
        name: icon.name
        color: icon.color
        strokeWidth: icon.stroke_width
    }
}
