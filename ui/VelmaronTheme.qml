pragma Singleton
import QtQuick

// The window's colours: one flag picks the dark or the light value of every pair.
QtObject {
    property bool dark: true

    readonly property color accent: dark ? "#4B7FE8" : "#2563EB"
    readonly property color warning: dark ? "#E0A458" : "#B46B00"
    readonly property color attention: dark ? "#E0A458" : "#B46B00"
    readonly property color info: dark ? "#6AA6FF" : "#2563EB"
    readonly property color teal: dark ? "#5FC9A3" : "#0F7A5A"
    readonly property color accent_strong: dark ? "#3D6EE0" : "#1D4ED8"
    readonly property color violet: dark ? "#B48CE8" : "#7C3AED"
    readonly property color neutral: dark ? "#8A92A0" : "#6B7280"
    readonly property color success: dark ? "#4D9A6A" : "#178250"
    readonly property color danger: dark ? "#D9584C" : "#D1393D"
    readonly property color text_primary: dark ? "#E6E8EC" : "#1B1F27"
    readonly property color text_muted: dark ? "#8A92A0" : "#666F80"

    // Fixed pairs of the components, picked by the same flag.
    readonly property color window_background: dark ? "#14161A" : "#F4F5F8"
    readonly property color surface: dark ? "#1B1E24" : "#FFFFFF"
    readonly property color hover_surface: dark ? "#1E222A" : "#F8F9FB"
    readonly property color border: dark ? "#2C313A" : "#D8DDE6"
    readonly property color divider: dark ? "#22262E" : "#E6E9EF"
    readonly property color arrow: dark ? "#B9C0CC" : "#3B4250"
    readonly property color arrow_disabled: dark ? "#2C313A" : "#D8DDE6"
}
