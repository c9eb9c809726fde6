import QtQuick

// A value box with an up and a down arrow that also takes the mouse wheel. It keeps no number: it shows
// `value` and reports steps. `is_enabled` is its own switch (QML's `enabled` would take the hover area along).
Item {
    id: stepper

    property string value: ""
    property bool is_enabled: true
    property string tooltip: ""
    signal increment()
    signal decrement()

    implicitWidth: 114
    implicitHeight: Math.max(40, valueText.implicitHeight + 14)

    Rectangle {
        anchors.fill: parent
        radius: 6
        border.width: 1
        border.color: VelmaronTheme.border
        color: stepper.is_enabled ? VelmaronTheme.surface : VelmaronTheme.window_background
    }

    // Under the arrows: their touch areas leave wheel events to this one.
    MouseArea {
        id: wheelArea
        anchors.fill: parent
        enabled: stepper.is_enabled
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
        onWheel: function (wheel) {
            if (wheel.angleDelta.y > 0)
                stepper.increment()
            else if (wheel.angleDelta.y < 0)
                stepper.decrement()
            else
                wheel.accepted = false
        }
    }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        visible: !stepper.is_enabled
        enabled: visible
        hoverEnabled: true
        acceptedButtons: Qt.NoButton
    }

    Text {
        id: valueText
        x: 9
        y: 0
        width: parent.width - 42
        height: parent.height
        text: stepper.value
        font.pixelSize: 13
        color: stepper.is_enabled ? VelmaronTheme.text_primary : VelmaronTheme.text_muted
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        Accessible.name: text
    }

    Rectangle {
        x: parent.width - 31
        y: 0
        width: 1
        height: parent.height
        color: VelmaronTheme.divider
    }

    StepperArrow {
        objectName: "up"
        x: parent.width - 30
        y: 0
        width: 30
        height: parent.height / 2
        up: true
        live: stepper.is_enabled
        onClicked: stepper.increment()
    }

    StepperArrow {
        objectName: "down"
        x: parent.width - 30
        y: parent.height / 2
        width: 30
        height: parent.height / 2
        up: false
        live: stepper.is_enabled
        onClicked: stepper.decrement()
    }

    HoverTracker { control: stepper; tip: stepper.tooltip; hovered: stepper.is_enabled && wheelArea.containsMouse }
    HoverTracker { control: stepper; tip: stepper.tooltip; hovered: hoverArea.visible && hoverArea.containsMouse }
}
