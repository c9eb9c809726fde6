import QtQuick
import QtTest
import Velmaron

TestCase {
    name: "ThemeAndTips"

    function cleanup() {
        VelmaronTheme.dark = true
        Tips.enabled = true
        Tips.text = ""
    }

    function test_dark_flag_picks_every_pair() {
        verify(Qt.colorEqual(VelmaronTheme.text_primary, "#E6E8EC"))
        verify(Qt.colorEqual(VelmaronTheme.window_background, "#14161A"))
        VelmaronTheme.dark = false
        verify(Qt.colorEqual(VelmaronTheme.text_primary, "#1B1F27"))
        verify(Qt.colorEqual(VelmaronTheme.text_muted, "#666F80"))
        verify(Qt.colorEqual(VelmaronTheme.neutral, "#6B7280"))
        verify(Qt.colorEqual(VelmaronTheme.accent, "#2563EB"))
        verify(Qt.colorEqual(VelmaronTheme.window_background, "#F4F5F8"))
        verify(Qt.colorEqual(VelmaronTheme.arrow, "#3B4250"))
        VelmaronTheme.dark = true
        verify(Qt.colorEqual(VelmaronTheme.warning, VelmaronTheme.attention))
        verify(Qt.colorEqual(VelmaronTheme.text_muted, VelmaronTheme.neutral))
    }

    function test_show_needs_text_and_the_switch() {
        Tips.show("", 1, 2, 3, 4)
        compare(Tips.text, "")
        Tips.enabled = false
        Tips.show("hello", 1, 2, 3, 4)
        compare(Tips.text, "")
        Tips.enabled = true
        Tips.shown = true
        Tips.show("hello", 1, 2, 3, 4)
        compare(Tips.text, "hello")
        compare([Tips.source_x, Tips.source_y, Tips.source_width, Tips.source_height], [1, 2, 3, 4])
        compare([Tips.anchor_x, Tips.anchor_y, Tips.anchor_width, Tips.anchor_height], [1, 2, 3, 4])
        compare(Tips.shown, false)
    }

    function test_only_the_control_that_showed_a_tip_clears_it() {
        Tips.show("A", 10, 10, 5, 5)
        Tips.hide(50, 10)
        compare(Tips.text, "A")
        Tips.hide(10, 10)
        compare(Tips.text, "")
    }
}
