import QtQuick
import Velmaron

// One arrow button of a Stepper: a chevron in a 12 x 12 box, a hover fill, one step per click.
Item {
    id: arrow

    property bool up: true
    property bool live: true
    readonly property bool hovered: live && touch.containsMouse
    readonly property color fill_color: hovered ? VelmaronTheme.hover_surface : "transparent"
    signal clicked()

    // Kept inside the stepper's border, which Qt Quick's rectangular clipping would not do for it.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: arrow.up ? 1 : 0
        anchors.bottomMargin: arrow.up ? 0 : 1
        anchors.rightMargin: 1
        color: arrow.fill_color
    }

    ChevronPainter {
        x: 9
        y: (arrow.height - 12) / 2
        width: 12
        height: 12
        up: arrow.up
        color: arrow.live ? VelmaronTheme.arrow : VelmaronTheme.arrow_disabled
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        enabled: arrow.live
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: arrow.clicked()
    }
}
