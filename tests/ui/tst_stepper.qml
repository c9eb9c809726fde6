import QtQuick
import QtTest
import Velmaron

Item {
    id: root
    width: 400
    height: 200

    Component {
        id: stepperComponent
        Stepper { x: 10; y: 10; width: 114; height: 34; value: "1" }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "Stepper"
        when: windowShown

        function make(props) {
            const stepper = createTemporaryObject(stepperComponent, root, props)
            verify(stepper)
            return stepper
        }
        function spies(stepper) {
            return [createTemporaryObject(spyComponent, root, { target: stepper, signalName: "increment" }),
                    createTemporaryObject(spyComponent, root, { target: stepper, signalName: "decrement" })]
        }
        function cleanup() { mouseMove(root, 380, 180) }

        function test_arrows_step_once_per_click() {
            const stepper = make({})
            const [up, down] = spies(stepper)
            mouseClick(stepper, 114 - 15, 8)
            compare(up.count, 1)
            mouseClick(stepper, 114 - 15, 26)
            compare(down.count, 1)
            mouseClick(stepper, 30, 17)  // the value box is no arrow
            compare(up.count + down.count, 2)
        }

        function test_wheel_steps_once_per_event_and_passes_on_sideways_scrolls() {
            const stepper = make({})
            const [up, down] = spies(stepper)
            mouseWheel(stepper, 30, 17, 0, 120)
            compare(up.count, 1)
            mouseWheel(stepper, 30, 17, 0, 1200)
            compare(up.count, 2)
            mouseWheel(stepper, 114 - 15, 8, 0, -120)  // over an arrow as well
            compare(down.count, 1)
            mouseWheel(stepper, 30, 17, 120, 0)
            compare(up.count + down.count, 3)
        }

        function test_disabled_ignores_everything_and_shows_no_hover() {
            const stepper = make({ is_enabled: false })
            const [up, down] = spies(stepper)
            const arrow = findChild(stepper, "up")
            mouseMove(stepper, 114 - 15, 8)
            verify(!arrow.hovered)
            mouseClick(stepper, 114 - 15, 8)
            mouseWheel(stepper, 30, 17, 0, 120)
            compare(up.count + down.count, 0)
            stepper.is_enabled = true
            mouseMove(stepper, 114 - 15, 9)
            verify(arrow.hovered)
            verify(Qt.colorEqual(arrow.fill_color, "#1E222A"))
        }

        function test_geometry_of_the_parts() {
            const stepper = make({})
            const up = findChild(stepper, "up")
            const down = findChild(stepper, "down")
            compare([up.x, up.y, up.width, up.height], [84, 0, 30, 17])
            compare([down.x, down.y, down.width, down.height], [84, 17, 30, 17])
            compare(stepper.implicitHeight, 40)
        }
    }
}
