import QtQuick
import QtQuick.Layouts

// The label in front of a stepper.
Text {
    font.pixelSize: 13
    font.weight: 600
    color: VelmaronTheme.text_muted
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignLeft
    Accessible.name: text
    Layout.minimumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth
    Layout.fillWidth: false
}
