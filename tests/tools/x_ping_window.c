/* Measures how promptly an X window's event loop answers: sends it the window manager's
   _NET_WM_PING every 20 ms until standard input ends, then prints one JSON line with the pings
   sent and answered and the longest wait for an answer in milliseconds (a ping still
   unanswered at the end counts with its wait so far). Usage: x-ping-window WINDOW-ID
   With --once it sends one ping and exits once it is answered (status 0), or after 60 s
   (status 1): the window's event loop has then handled every X event that came before. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

enum { kMaxPings = 1 << 16 };
static double sent_at[kMaxPings];
static char answered[kMaxPings];

int main(int argc, char** argv) {
    const int once = argc == 3 && strcmp(argv[1], "--once") == 0;
    if (argc != 2 && !once) {
        fprintf(stderr, "usage: x-ping-window [--once] WINDOW-ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x-ping-window: cannot open the display\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[argc - 1], NULL, 0);
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The answer goes to the root window, as to a window manager. */
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    long sent = 0, got = 0;
    double longest = 0, next = now_ms();
    int input_open = 1;
    while (input_open && sent < kMaxPings) {
        const double t = now_ms();
        if (t >= next) {
            XEvent event = {0};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long)ping;
            event.xclient.data.l[1] = sent + 1; /* echoed back: the ping's number */
            event.xclient.data.l[2] = (long)window;
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            sent_at[sent++] = t;
            next += 20;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                (Atom)event.xclient.data.l[0] != ping)
                continue;
            const long n = event.xclient.data.l[1] - 1;
            if (n < 0 || n >= sent || answered[n]) continue;
            answered[n] = 1;
            ++got;
            if (once) {
                XCloseDisplay(display);
                return 0;
            }
            const double wait = now_ms() - sent_at[n];
            if (wait > longest) longest = wait;
        }
        if (once) {
            if (now_ms() - sent_at[0] > 60000) {
                fprintf(stderr, "x-ping-window: no answer within 60 s\n");
                return 1;
            }
            next = now_ms() + 1e9; /* one ping only */
            struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        int timeout = (int)(next - now_ms());
        if (timeout < 0) timeout = 0;
        if (poll(fds, 2, timeout) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            if (read(0, buffer, sizeof buffer) <= 0) input_open = 0;
        }
    }
    const double end = now_ms();
    for (long n = 0; n < sent; ++n)
        if (!answered[n] && end - sent_at[n] > longest) longest = end - sent_at[n];
    printf("{\"sent\":%ld,\"answered\":%ld,\"longest_ms\":%.1f}\n", sent, got, longest);
    XCloseDisplay(display);
    return 0;
}
