import QtQuick
import QtTest
import Velmaron

Item {
    id: root

    Component {
        id: windowComponent
        PlayerWindow { visible: true }
    }

    TestCase {
        name: "PlayerWindow"
        when: windowShown

        function make(props) {
            const window = createTemporaryObject(windowComponent, root, props)
            verify(window)
            waitForRendering(window.contentItem)
            return window
        }
        function part(window, name) { return findChild(window.contentItem, name) }
        function cleanup() { VelmaronTheme.dark = true; Tips.enabled = true }

        function test_starts_with_its_defaults() {
            const window = make({})
            compare(window.status_text, "Ready.")
            compare(window.repeat_text, "1")
            compare(window.speed_text, "1×")
            compare(window.height, 74)
            compare(Tips.enabled, false)
            compare(part(window, "controls").height, 34)
        }

        function test_running_switches_the_controls() {
            const window = make({})
            compare([part(window, "run").is_enabled, part(window, "pause").is_enabled, part(window, "stop").is_enabled,
                     part(window, "repeat").is_enabled, part(window, "speed").is_enabled],
                    [true, false, false, true, true])
            window.running = true
            compare([part(window, "run").is_enabled, part(window, "pause").is_enabled, part(window, "stop").is_enabled,
                     part(window, "repeat").is_enabled, part(window, "speed").is_enabled],
                    [false, true, true, false, false])
        }

        // Each button's frame is drawn whole in the row, its right edge included, whatever its label's width.
        function test_every_button_shows_its_right_border() {
            const window = make({ run_key_text: "F4", pause_key_text: "F5", stop_key_text: "F6" })
            for (const state of [{ running: false, paused: false }, { running: true, paused: false },
                                 { running: true, paused: true }]) {
                window.running = state.running
                window.paused = state.paused
                waitForRendering(window.contentItem)
                const image = grabImage(window.contentItem)
                for (const name of ["run", "pause", "stop"]) {
                    const button = part(window, name)
                    const corner = button.mapToItem(window.contentItem, button.width, button.height / 2)
                    const inside = image.pixel(Math.floor(corner.x) - 4, corner.y)
                    const edge = Math.floor(corner.x)
                    const drawn = [edge - 1, edge].filter(x => !Qt.colorEqual(image.pixel(x, corner.y), inside))
                    verify(drawn.length > 0, name + " " + JSON.stringify(state) + ": no border at its right edge, "
                                             + corner.x)
                }
            }
        }

        function test_paused_turns_pause_into_resume_even_while_disabled() {
            const window = make({ paused: true })
            const pause = part(window, "pause")
            compare(pause.text, "Resume")
            compare(pause.icon, "play")
            compare(pause.kind, 4)
            verify(!pause.is_enabled)
            verify(Qt.colorEqual(pause.labelColor, "#8A92A0"))
            window.running = true
            verify(Qt.colorEqual(pause.labelColor, "#4D9A6A"))
            window.paused = false
            compare(pause.text, "Pause")
            compare(pause.icon, "pause")
            verify(Qt.colorEqual(pause.labelColor, "#8A92A0"))
        }

        function test_clicks_and_steps_reach_the_signals() {
            const window = make({})
            const runSpy = createTemporaryObject(spyComponent, root, { target: window, signalName: "run_clicked" })
            const repeatSpy = createTemporaryObject(spyComponent, root, { target: window, signalName: "repeat_step" })
            const run = part(window, "run")
            mouseClick(run, 10, 10)
            compare(runSpy.count, 1)
            const repeat = part(window, "repeat")
            mouseClick(repeat, repeat.width - 15, 5)
            mouseWheel(repeat, 20, 17, 0, -120)
            compare(repeatSpy.count, 2)
            compare(repeatSpy.signalArguments[0][0], 1)
            compare(repeatSpy.signalArguments[1][0], -1)
            window.running = true
            mouseClick(repeat, repeat.width - 15, 5)
            mouseWheel(repeat, 20, 17, 0, 120)
            compare(repeatSpy.count, 2, "the steppers raise nothing while running")
        }

        function test_long_status_widens_the_window_up_to_its_cap() {
            const window = make({})
            const narrow = window.width
            compare(narrow, 16 + part(window, "controls").implicitWidth)
            window.status_text = "x".repeat(400)
            tryVerify(function () { return window.width > narrow })
            window.width_cap = narrow + 20
            tryCompare(window, "width", narrow + 20)
            window.status_text = "short"
            tryCompare(window, "width", narrow)
        }

        function test_dark_is_linked_with_the_theme() {
            const window = make({})
            window.dark = false
            compare(VelmaronTheme.dark, false)
            verify(Qt.colorEqual(window.color, "#F4F5F8"))
            VelmaronTheme.dark = true
            compare(window.dark, true)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
