import QtQuick
import Velmaron

// One arrow button of a Stepper: a chevron in a 12 x 12 box, a hover fill, one step per click.
Rectangle {
    id: arrow

    property bool up: true
    property bool live: true
    readonly property bool hovered: live && touch.containsMouse
    signal clicked()

    color: hovered ? VelmaronTheme.hover_surface : "transparent"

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
