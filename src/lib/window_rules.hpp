#pragma once
// Rules of the one window that need no GTK: its title and the launch time handed to a running copy.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ossel::host {

// The page's title, or the configured one while the page has none (blank counts as none).
std::string window_title_for(std::string_view page_title, std::string_view configured);

// The launch time in a startup-notification id ("..._TIME1234"), nullopt when it carries none.
std::optional<std::uint32_t> startup_time_of(std::string_view startup_id);

// What a second copy forwards so that the window may take the focus: the activation token, else
// the startup-notification id, else nothing.
std::string activation_token_of(std::optional<std::string_view> xdg_activation_token,
                                std::optional<std::string_view> desktop_startup_id);

// Whether a main frame showing uri shows one of pages (full addresses): the same document with
// any query or fragment. Nothing else may take the page's place (an empty page, a missing one).
bool is_program_page(std::string_view uri, std::span<const std::string> pages);

// Whether a window that shows only pages lets a frame go to uri (the policy cannot tell the main
// frame from an inner one; such a window has no inner frames). showing: the address on show;
// own_load: the load the program itself started and the web view has not yet asked about. Only
// that load may bring a new document of the page: a script's reload, another address of the page
// or a form would throw the picture away. A move within the page on show (a fragment) keeps it.
bool window_navigation_allowed(std::string_view uri, std::string_view showing, std::string_view own_load, bool form,
                               std::span<const std::string> pages);

// Asks the page to tell the person why agent control could not come on (it asks the host for the
// reason itself); a page that cannot is left alone.
inline constexpr std::string_view kControlNoticeScript =
    "typeof window.__osselpaintControlNotice === 'function' ? void window.__osselpaintControlNotice() : undefined";

// Closing the window asks the page first, which may put its own question to the person (unsaved
// work). The script's value is the page's answer; a page that cannot answer (not loaded, crashed,
// hung past the timeout) never keeps the window open.
inline constexpr std::string_view kCloseRequestScript =
    "typeof window.__osselpaintRequestClose === 'function' ? String(window.__osselpaintRequestClose()) : 'close'";
inline constexpr unsigned kCloseAnswerTimeoutMs = 5000;
// The script message the page posts once the person let the window go after an "asking" answer:
// the web view ignores window.close() from a page whose history holds more than one entry (as a
// page loaded again after a crash does).
inline constexpr std::string_view kCloseMessageHandler = "osselpaintClose";
// The page's own Reload (the person asked for it): the window refuses a reload that a script asks for.
inline constexpr std::string_view kReloadMessageHandler = "osselpaintReload";
// The page found another document written over its own: the page is gone, though its code runs on.
inline constexpr std::string_view kPageGoneMessageHandler = "osselpaintPageGone";
inline constexpr std::string_view kWrittenOverPage = "a document that a script wrote";

// Whether the page's answer (nullopt: none came, or the script failed) keeps the window open: only
// "asking", which means the page closes the window itself once the person has answered.
bool page_keeps_window_open(std::optional<std::string_view> answer);

}  // namespace ossel::host
