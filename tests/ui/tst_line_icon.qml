import QtQuick
import QtTest
import Velmaron

Item {
    id: root
    width: 480
    height: 540

    Component {
        id: iconComponent
        LineIcon {}
    }

    readonly property var allNames: [
            "record",
            "play",
            "pause",
            "stop",
            "save",
            "open",
            "trash",
            "gear",
            "plus",
            "edit",
            "crop",
            "refresh",
            "close",
            "check",
            "section",
            "lock",
            "mouse",
            "keyboard",
            "sleep",
            "image",
            "goto",
            "eye",
            "eye-off",
            "monitor",
            "bell",
            "sparkle",
            "chevron-down",
            "chevron-up",
            "chevron-right",
            "chevron-left",
            "sun",
            "moon",
            "mouse-pointer-click",
            "move",
            "move-diagonal",
            "arrow-down-to-line",
            "arrow-up-from-line",
            "square-arrow-down",
            "square-arrow-up",
            "text-cursor-input",
            "hourglass",
            "scan-eye",
            "crosshair",
            "images",
            "blend",
            "square-dashed-mouse-pointer",
            "droplet",
            "pipette",
            "scan-text",
            "sparkles",
            "corner-down-right",
            "flag",
            "variable",
            "sticky-note",
            "scroll-text",
            "repeat",
            "refresh-cw",
            "split",
            "git-fork",
            "infinity",
            "corner-left-up",
            "door-open",
            "skip-forward",
            "terminal",
            "external-link",
            "rotate-ccw",
            "power",
            "message-square",
            "message-circle-question-mark",
            "bell-ring"
    ]

    // Every icon of the set at 40 px, ten to a row, on the window's background; kept as a picture.
    Rectangle {
        id: sheet
        x: 0
        y: 200
        width: 10 * 48
        height: 7 * 48
        color: VelmaronTheme.window_background
        Grid {
            columns: 10
            Repeater {
                model: root.allNames
                Item {
                    width: 48
                    height: 48
                    LineIcon { anchors.centerIn: parent; width: 40; height: 40; name: modelData }
                }
            }
        }
    }

    TestCase {
        name: "LineIcon"
        when: windowShown

        function make(props) {
            const icon = createTemporaryObject(iconComponent, root, props)
            verify(icon)
            return icon
        }
        function cleanup() { VelmaronTheme.dark = true }

        function test_part_counts_data() {
            return [
                { tag: "empty", name: "", parts: 0 },
                { tag: "capital", name: "Play", parts: 0 },
                { tag: "trailing blank", name: "play ", parts: 0 },
                { tag: "play", name: "play", parts: 1 },
                { tag: "eye", name: "eye", parts: 1 },
                { tag: "eye-off", name: "eye-off", parts: 2 },
                { tag: "bell", name: "bell", parts: 2 },
                { tag: "refresh", name: "refresh", parts: 2 },
                { tag: "section", name: "section", parts: 2 },
                { tag: "lock", name: "lock", parts: 2 },
                { tag: "image", name: "image", parts: 2 },
                { tag: "goto", name: "goto", parts: 2 },
                { tag: "bell-ring", name: "bell-ring", parts: 1 },
            ]
        }
        function test_part_counts(data) {
            const icon = make({ name: data.name })
            compare(icon.part_count, data.parts)
            compare(icon.implicitWidth, 20)
            compare(icon.implicitHeight, 20)
        }

        function test_lock_is_a_stroked_shackle_on_a_filled_body() {
            const icon = make({ name: "lock" })
            compare(icon.painter.partFilled(0), false)
            compare(icon.painter.partFilled(1), true)
        }

        function test_name_switch_replaces_the_parts() {
            const icon = make({ name: "pause" })
            compare(icon.part_count, 1)
            icon.name = "eye-off"
            compare(icon.part_count, 2)
            icon.name = "nothing"
            compare(icon.part_count, 0)
        }

        function test_stroke_width_and_placement_data() {
            return [
                { tag: "check 20", name: "check", w: 20, h: 20, base: 1.6, stroke: 1.84 },
                { tag: "plus 20", name: "plus", w: 20, h: 20, base: 1.6, stroke: 1.76 },
                { tag: "keyboard 20", name: "keyboard", w: 20, h: 20, base: 1.6, stroke: 1.44 },
                { tag: "sun 20", name: "sun", w: 20, h: 20, base: 1.6, stroke: 1.52 },
                { tag: "close 14", name: "close", w: 14, h: 14, base: 1.12, stroke: 1.12 },
                { tag: "close 20x32", name: "close", w: 20, h: 32, base: 1.6, stroke: 1.6 },
            ]
        }
        function test_stroke_width_and_placement(data) {
            const icon = make({ name: data.name, width: data.w, height: data.h })
            fuzzyCompare(icon.stroke_width, data.base, 1e-6)
            fuzzyCompare(icon.painter.partStrokeWidth(0), data.stroke, 1e-6)
            const area = icon.painter.partArea(0)
            fuzzyCompare(area.x, data.stroke / 2, 1e-6)
            fuzzyCompare(area.width, data.w - data.stroke, 1e-6)
            fuzzyCompare(area.height, data.h - data.stroke, 1e-6)
        }

        function test_default_colour_follows_the_theme_unless_set() {
            const plain = make({ name: "play" })
            const coloured = make({ name: "play", color: "#FF0000" })
            verify(Qt.colorEqual(plain.color, "#E6E8EC"))
            VelmaronTheme.dark = false
            verify(Qt.colorEqual(plain.color, "#1B1F27"))
            verify(Qt.colorEqual(coloured.color, "#FF0000"))
        }

        function test_every_name_of_the_set_draws_something() {
            compare(root.allNames.length, 70)
            let parts = 0
            for (const name of root.allNames) {
                const icon = make({ name: name })
                verify(icon.part_count > 0, name)
                parts += icon.part_count
            }
            compare(parts, 77, "76 parts, the eye drawn for two names")
            waitForRendering(sheet)
            grabImage(sheet).save(iconSheetPath)
        }

        function test_paints_in_its_colour() {
            const icon = make({ name: "stop", width: 40, height: 40, color: "#FF0000" })
            waitForRendering(icon)
            const image = grabImage(icon)
            verify(Qt.colorEqual(image.pixel(20, 20), "#FF0000"), "the filled square's middle")
            verify(!Qt.colorEqual(image.pixel(1, 1), "#FF0000"), "nothing painted around it")
        }
    }
}
