import QtQuick
import QtQuick.Layouts
import QtQuick.Window

// The player's window. It holds no logic: the host writes the properties and handles the signals.
Window {
    id: window

    property bool dark: true
    property bool running: false
    property bool paused: false
    property string status_text: "Ready."
    property string repeat_text: "1"
    property string speed_text: "1×"
    property string run_key_text: ""
    property string pause_key_text: ""
    property string stop_key_text: ""
    // The widest the window may grow (the work area's width less the margins); 0 means no limit.
    property int width_cap: 0

    signal run_clicked()
    signal pause_clicked()
    signal stop_clicked()
    signal repeat_step(int delta)
    signal speed_step(int delta)

    title: "Velmaron"
    color: VelmaronTheme.window_background
    flags: Qt.Window | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus

    readonly property int statusHeight: Math.max(18, status.implicitHeight)
    readonly property int naturalWidth: 16 + Math.max(controls.implicitWidth, Math.ceil(status.implicitWidth))
    readonly property int preferredWidth: width_cap > 0 ? Math.min(naturalWidth, width_cap) : naturalWidth
    readonly property int preferredHeight: 8 + 34 + 6 + statusHeight + 8

    width: preferredWidth
    height: preferredHeight
    minimumWidth: preferredWidth
    maximumWidth: preferredWidth
    minimumHeight: preferredHeight
    maximumHeight: preferredHeight

    // Both ways: the window's flag and the theme's are one setting.
    onDarkChanged: VelmaronTheme.dark = dark
    Connections {
        target: VelmaronTheme
        function onDarkChanged() { window.dark = VelmaronTheme.dark }
    }
    Component.onCompleted: {
        VelmaronTheme.dark = dark
        Tips.enabled = false
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            id: controls
            objectName: "controls"
            spacing: 7
            Layout.fillWidth: true
            Layout.minimumHeight: 34
            Layout.preferredHeight: 34
            Layout.maximumHeight: 34

            ToolButton {
                objectName: "run"
                text: "Run"
                icon: "play"
                key_text: window.run_key_text
                kind: 4
                solid: true
                is_enabled: !window.running
                Layout.fillHeight: true
                onClicked: window.run_clicked()
            }
            ToolButton {
                objectName: "pause"
                text: window.paused ? "Resume" : "Pause"
                icon: window.paused ? "play" : "pause"
                key_text: window.pause_key_text
                kind: window.paused ? 4 : 1
                solid: false
                is_enabled: window.running
                Layout.fillHeight: true
                onClicked: window.pause_clicked()
            }
            ToolButton {
                objectName: "stop"
                text: "Stop"
                icon: "stop"
                key_text: window.stop_key_text
                kind: 5
                solid: false
                is_enabled: window.running
                Layout.fillHeight: true
                onClicked: window.stop_clicked()
            }
            Item {
                Layout.minimumWidth: 10
                Layout.preferredWidth: 10
                Layout.maximumWidth: 10
                Layout.fillHeight: true
            }
            Caption {
                text: "Repeat"
                Layout.fillHeight: true
            }
            Stepper {
                objectName: "repeat"
                value: window.repeat_text
                is_enabled: !window.running
                Layout.minimumWidth: 114
                Layout.preferredWidth: 114
                Layout.maximumWidth: 114
                Layout.fillHeight: true
                onIncrement: window.repeat_step(1)
                onDecrement: window.repeat_step(-1)
            }
            Caption {
                text: "Speed"
                Layout.fillHeight: true
            }
            Stepper {
                objectName: "speed"
                value: window.speed_text
                is_enabled: !window.running
                Layout.minimumWidth: 114
                Layout.preferredWidth: 114
                Layout.maximumWidth: 114
                Layout.fillHeight: true
                onIncrement: window.speed_step(1)
                onDecrement: window.speed_step(-1)
            }
        }

        Text {
            id: status
            objectName: "status"
            text: window.status_text
            font.pixelSize: 12
            color: VelmaronTheme.text_muted
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Layout.minimumHeight: 18
            Layout.preferredHeight: Math.max(18, implicitHeight)
            Accessible.name: text
        }
    }
}
