import QtQuick
import QtTest
import Velmaron

Item {
    id: root
    width: 800
    height: 200

    Component {
        id: buttonComponent
        ToolButton { x: 20; y: 20; height: 34 }
    }
    Text { id: hintWidth; font.pixelSize: 12; font.weight: 700; text: "F4" }
    Text { id: labelWidth; font.pixelSize: 13; font.weight: 600; text: "Run" }

    TestCase {
        name: "ToolButton"
        when: windowShown

        function make(props) {
            const button = createTemporaryObject(buttonComponent, root, props)
            verify(button)
            return button
        }
        function same(actual, expected, what) {
            verify(Qt.colorEqual(actual, expected), what + ": " + actual + " is not " + expected)
        }
        function cleanup() {
            VelmaronTheme.dark = true
            Tips.enabled = true
            Tips.text = ""
            mouseMove(root, 700, 150)
        }

        function test_foreground_by_kind_data() {
            return [
                { tag: "0", kind: 0, dark: "#E6E8EC", light: "#1B1F27" },
                { tag: "1", kind: 1, dark: "#8A92A0", light: "#666F80" },
                { tag: "2", kind: 2, dark: "#4B7FE8", light: "#2563EB" },
                { tag: "3", kind: 3, dark: "#D9584C", light: "#D1393D" },
                { tag: "4", kind: 4, dark: "#4D9A6A", light: "#178250" },
                { tag: "5", kind: 5, dark: "#E0A458", light: "#B46B00" },
                { tag: "6", kind: 6, dark: "#E6E8EC", light: "#1B1F27" },
            ]
        }
        function test_foreground_by_kind(data) {
            const button = make({ kind: data.kind, text: "Go", icon: "play" })
            same(button.labelColor, data.dark, "label")
            same(button.iconColor, data.dark, "icon")
            same(button.keyColor, "#8A92A0", "key hint of a plain button")
            same(button.backgroundColor, "#1B1E24", "surface")
            same(button.borderColor, "#2C313A", "border")
            VelmaronTheme.dark = false
            same(button.labelColor, data.light, "light label")
            same(button.backgroundColor, "#FFFFFF", "light surface")
        }

        function test_plain_button_hover_and_press() {
            const button = make({ kind: 5, text: "Stop" })
            mouseMove(button, 10, 10)
            verify(button.hovered)
            same(button.backgroundColor, "#1E222A", "hovered")
            same(button.borderColor, "#E0A458", "hovered border")
            mousePress(button, 10, 10)
            same(button.backgroundColor, "#2EE0A458", "pressed tint")
            same(button.borderColor, "#E0A458", "pressing keeps the border")
            mouseRelease(button, 10, 10)
        }

        function test_filled_button_states() {
            const button = make({ kind: 4, solid: true, text: "Run", key_text: "F4" })
            same(button.backgroundColor, "#2E6F4F", "deep")
            same(button.borderColor, "#2E6F4F", "deep border")
            same(button.labelColor, "#FFFFFF", "white label")
            same(button.keyColor, "#E0FFFFFF", "white hint at alpha 224")
            mouseMove(button, 10, 10)
            same(button.backgroundColor, "#4D9A6A", "hovered")
            same(button.borderColor, "#4D9A6A", "hovered border")
            mousePress(button, 10, 10)
            same(button.backgroundColor, "#2E6F4F", "pressed goes deep again")
            same(button.borderColor, "#4D9A6A", "border stays")
            mouseRelease(button, 10, 10)
            button.is_enabled = false
            verify(!button.hovered)
            same(button.backgroundColor, "#14161A", "disabled loses its fill")
            same(button.borderColor, "#2C313A", "disabled border")
            same(button.labelColor, "#8A92A0", "disabled label")
            same(button.keyColor, "#8A92A0", "disabled hint")
        }

        function test_width_follows_the_content() {
            const full = make({ text: "Run", icon: "play", key_text: "F4" })
            const noHint = make({ text: "Run", icon: "play" })
            const noIcon = make({ text: "Run", key_text: "F4" })
            const bare = make({ text: "Run" })
            compare(bare.width, Math.ceil(13 + labelWidth.implicitWidth + 13))
            compare(full.width - noHint.width, Math.ceil(13 + 26 + labelWidth.implicitWidth + 6 + hintWidth.implicitWidth + 13)
                                               - Math.ceil(13 + 26 + labelWidth.implicitWidth + 13))
            compare(full.width - noIcon.width, 26)
            compare(full.implicitWidth, full.width)
            compare(full.implicitHeight, 34)
        }

        function test_clicks_only_while_enabled() {
            const button = make({ text: "Run" })
            const spy = createTemporaryObject(signalSpyComponent, root, { target: button, signalName: "clicked" })
            mouseClick(button, 10, 10)
            compare(spy.count, 1)
            mouseClick(button, 10, 10, Qt.RightButton)
            compare(spy.count, 1)
            button.is_enabled = false
            mouseClick(button, 10, 10)
            compare(spy.count, 1)
        }

        function test_hover_reaches_the_tooltip_state_enabled_or_not() {
            const button = make({ text: "Run", tooltip: "Start the macro" })
            mouseMove(button, 10, 10)
            compare(Tips.text, "Start the macro")
            compare(Tips.source_x, 20)
            compare(Tips.source_y, 20)
            compare(Tips.source_width, button.width)
            mouseMove(root, 700, 150)
            compare(Tips.text, "")
            button.is_enabled = false
            mouseMove(button, 10, 10)
            compare(Tips.text, "Start the macro")
            mouseMove(root, 700, 150)
            compare(Tips.text, "")
        }

        function test_icon_slot_comes_and_goes_with_the_icon() {
            const button = make({ text: "Pause", icon: "pause" })
            const wide = button.width
            button.icon = ""
            compare(button.width, wide - 26)
            button.icon = "play"
            compare(button.width, wide)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
