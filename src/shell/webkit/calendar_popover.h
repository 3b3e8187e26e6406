#pragma once
// The web engine's calendar for a date-and-time field. WebKitGTK shows it in a modal GtkPopover beside
// its web view when the field is clicked (or Space is pressed in it), and a modal popover takes the
// keyboard: the digits a person typed into the field right after the click went to the calendar,
// which drops them. Made non-modal, the popover leaves every key with the page's field (which takes
// digits, separators and the arrows as before) and still takes clicks on its days and its month and
// year arrows; the engine closes it as the field loses focus. The calendar itself is then picked from
// with the pointer only.

namespace dorv::shell {

// For every web view of the process, from the next calendar on (main thread; more calls do nothing).
void leave_keys_to_page_beside_calendars();

}  // namespace dorv::shell
