pragma Singleton
import QtQuick

// Where controls announce their tooltip. It only holds the state; whoever wants tooltips draws them from it.
QtObject {
    property real anchor_height: 0
    property real anchor_width: 0
    property real anchor_x: 0
    property real anchor_y: 0
    property bool shown: false
    property bool enabled: true
    property real source_height: 0
    property real source_width: 0
    property real source_x: 0
    property real source_y: 0
    property string text: ""

    function show(tip, x, y, width, height) {
        if (!enabled || tip === "")
            return
        text = tip
        source_x = x
        source_y = y
        source_width = width
        source_height = height
        anchor_x = x
        anchor_y = y
        anchor_width = width
        anchor_height = height
        shown = false
    }

    // Only the control that showed the tooltip clears it: a late hide from the control the pointer just
    // left must not clear the tooltip of the one it entered.
    function hide(x, y) {
        const epsilon = 1.1920929e-7
        if (Math.abs(source_x - x) < epsilon && Math.abs(source_y - y) < epsilon)
            text = ""
    }
}
