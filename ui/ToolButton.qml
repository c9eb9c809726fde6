import QtQuick
import QtQuick.Layouts

// A push button: optional line icon, label and hot-key hint in one row, coloured by its kind.
// `is_enabled` is the button's own switch: QML's `enabled` would also switch off the hover area that a
// disabled button keeps.
Item {
    id: button

    property string icon: ""
    property string text: ""
    property string key_text: ""
    property int kind: 0
    property bool solid: false
    property bool is_enabled: true
    property string tooltip: ""
    signal clicked()

    readonly property bool has_icon: icon !== ""
    readonly property bool filled: solid && is_enabled
    readonly property bool pressed: is_enabled && touch.pressed
    readonly property bool hovered: is_enabled && touch.containsMouse

    readonly property bool dark: VelmaronTheme.dark
    readonly property color kindColor: kind === 3 ? (dark ? "#D9584C" : "#D1393D")
                                     : kind === 4 ? (dark ? "#4D9A6A" : "#178250")
                                     : kind === 5 ? (dark ? "#E0A458" : "#B46B00")
                                     : (dark ? "#4B7FE8" : "#2563EB")
    readonly property color kindDeepColor: kind === 3 ? (dark ? "#B3392F" : "#C0392B")
                                         : kind === 4 ? (dark ? "#2E6F4F" : "#147045")
                                         : kind === 5 ? (dark ? "#E0A458" : "#B46B00")
                                         : (dark ? "#2F5CC0" : "#1D4ED8")
    readonly property color kindTint: kind === 3 ? (dark ? "#2ED9584C" : "#1CD1393D")
                                    : kind === 4 ? (dark ? "#2E4D9A6A" : "#1C178250")
                                    : kind === 5 ? (dark ? "#2EE0A458" : "#1CB46B00")
                                    : (dark ? "#2E4B7FE8" : "#1E2563EB")
    readonly property color kindForeground: kind === 1 ? VelmaronTheme.text_muted
                                          : kind === 2 ? VelmaronTheme.accent
                                          : kind === 3 ? VelmaronTheme.danger
                                          : kind === 4 ? VelmaronTheme.success
                                          : kind === 5 ? VelmaronTheme.warning
                                          : VelmaronTheme.text_primary

    readonly property color backgroundColor: filled ? (pressed ? kindDeepColor : hovered ? kindColor : kindDeepColor)
                                           : is_enabled ? (pressed ? kindTint : hovered ? VelmaronTheme.hover_surface
                                                                                        : VelmaronTheme.surface)
                                           : VelmaronTheme.window_background
    readonly property color borderColor: filled ? (hovered ? kindColor : kindDeepColor)
                                       : is_enabled && hovered ? kindColor : VelmaronTheme.border
    readonly property color labelColor: filled ? "#FFFFFF" : is_enabled ? kindForeground : VelmaronTheme.text_muted
    readonly property color iconColor: labelColor
    readonly property color keyColor: filled ? "#E0FFFFFF" : VelmaronTheme.text_muted

    // Whole pixels: a frame that ends inside a pixel loses its right border in the software renderer.
    readonly property real contentWidth: Math.ceil(13 + (has_icon ? 26 : 0) + label.implicitWidth
                                                   + (key_text !== "" ? 6 + hint.implicitWidth : 0) + 13)

    implicitWidth: contentWidth
    implicitHeight: Math.max(34, label.implicitHeight + 12, 20 + 12)
    Layout.minimumWidth: contentWidth
    Layout.preferredWidth: contentWidth
    Layout.maximumWidth: contentWidth
    Layout.minimumHeight: implicitHeight
    Layout.preferredHeight: implicitHeight
    Layout.fillWidth: false

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 6
        color: button.backgroundColor
        border.width: 1
        border.color: button.borderColor
        clip: true

        Row {
            id: content
            x: Math.max(13, (parent.width - width) / 2)
            y: 6
            height: parent.height - 12
            spacing: 0

            Loader {
                active: button.has_icon
                visible: active
                width: active ? 20 : 0
                height: parent.height
                sourceComponent: LineIcon {
                    name: button.icon
                    color: button.iconColor
                }
            }
            Item {
                visible: button.has_icon
                width: visible ? 6 : 0
                height: parent.height
            }
            Text {
                id: label
                text: button.text
                font.pixelSize: 13
                font.weight: 600
                color: button.labelColor
                width: implicitWidth
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                Accessible.name: text
            }
            Item {
                visible: button.key_text !== ""
                width: visible ? 6 : 0
                height: parent.height
            }
            Text {
                id: hint
                text: button.key_text
                font.pixelSize: 12
                font.weight: 700
                color: button.keyColor
                width: text === "" ? 0 : implicitWidth
                height: parent.height
                verticalAlignment: Text.AlignVCenter
                Accessible.name: text
            }
        }
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: button.is_enabled
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: button.clicked()
    }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        visible: !button.is_enabled
        enabled: visible
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    HoverTracker { control: button; tip: button.tooltip; hovered: button.hovered }
    HoverTracker { control: button; tip: button.tooltip; hovered: hoverArea.visible && hoverArea.containsMouse }
}
