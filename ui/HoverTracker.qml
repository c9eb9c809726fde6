import QtQuick

// Reports a control's hover to Tips. Both the control's own touch area and, while the control is disabled,
// its hover area are watched; changes only, never the state at creation.
QtObject {
    property Item control
    property string tip: ""
    property bool hovered: false

    onHoveredChanged: {
        const corner = control.mapToItem(null, 0, 0)
        if (hovered)
            Tips.show(tip, corner.x, corner.y, control.width, control.height)
        else
            Tips.hide(corner.x, corner.y)
    }
}
