/* What a person waits for after pressing the mouse button: moves the pointer to (X, Y) on the
   root window, waits until the screen there has been still for a while (the brush cursor drawn
   on the move), presses button 1 and watches a small square around the point until a pixel of it
   changes; then drags DX pixels to the right in steps and releases. Prints one JSON line with
   the milliseconds from the press to the first changed pixel (null when none changed within
   the limit), the press's wall-clock time (ms since the epoch) and the centre pixel before and
   after. Usage: x-press-watch [--on-cue] X Y [DX] [LIMIT-MS]
   With --on-cue it prints "ready" once the screen is still and presses when it reads a line from
   standard input: "go" at once, "go T" at T (ms since the epoch, wall clock), so that the caller
   names the moment of the press (the still screen is waited for before the caller's own work,
   not after it). The JSON line then gives "lateMs", how far after the named moment it pressed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void pause_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1000), (long)((ms - 1000.0 * (time_t)(ms / 1000)) * 1e6)};
    nanosleep(&t, NULL);
}

enum { kHalf = 2, kSide = 2 * kHalf + 1 };

/* The square's pixels, in `out` (kSide * kSide values). */
static int grab(Display* d, Window root, int x, int y, unsigned long* out) {
    XImage* image = XGetImage(d, root, x - kHalf, y - kHalf, kSide, kSide, AllPlanes, ZPixmap);
    if (!image) return 0;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) out[j * kSide + i] = XGetPixel(image, i, j);
    XDestroyImage(image);
    return 1;
}

static double wall_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    const int on_cue = argc > 1 && strcmp(argv[1], "--on-cue") == 0;
    if (on_cue) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: x-press-watch [--on-cue] X Y [DX] [LIMIT-MS]\n");
        return 2;
    }
    const int x = atoi(argv[1]);
    const int y = atoi(argv[2]);
    const int dx = argc > 3 ? atoi(argv[3]) : 40;
    const double limit = argc > 4 ? atof(argv[4]) : 20000;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "x-press-watch: cannot open the display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    unsigned long before[kSide * kSide], now[kSide * kSide];
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    /* Still for 500 ms (at most 10 s): the move's own drawing is done and shown. */
    if (!grab(d, root, x, y, before)) return 2;
    double still = now_ms();
    for (const double give_up = still + 10000; now_ms() < give_up && now_ms() - still < 500;) {
        pause_ms(5);
        if (!grab(d, root, x, y, now)) return 2;
        if (memcmp(now, before, sizeof now) != 0) {
            memcpy(before, now, sizeof now);
            still = now_ms();
        }
    }
    double named = -1;
    if (on_cue) {
        printf("ready\n");
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof line, stdin) || strncmp(line, "go", 2) != 0) return 2;
        named = line[2] == ' ' ? atof(line + 3) : wall_ms();
        for (double left; (left = named - wall_ms()) > 0;) pause_ms(left > 2 ? left - 1 : 0.2);
        /* What is shown now is what the press is compared with. */
        if (!grab(d, root, x, y, before)) return 2;
    }
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    const double pressed = now_ms();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    double changed = -1;
    while (now_ms() - pressed < limit) {
        if (!grab(d, root, x, y, now)) return 2;
        if (memcmp(now, before, sizeof now) != 0) {
            changed = now_ms() - pressed;
            break;
        }
        pause_ms(0.5);
    }
    for (int step = 1; step <= 8; ++step) {
        XTestFakeMotionEvent(d, -1, x + dx * step / 8, y, CurrentTime);
        XFlush(d);
        pause_ms(15);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    const int centre = kHalf * kSide + kHalf;
    const double pressed_at = (double)wall.tv_sec * 1000.0 + (double)wall.tv_nsec / 1e6;
    if (on_cue) printf("{\"lateMs\":%.1f,", pressed_at - named);
    else printf("{");
    if (changed < 0)
        printf("\"pressedAt\":%.1f,\"firstPixelMs\":null,\"before\":%lu}\n", pressed_at, before[centre]);
    else
        printf("\"pressedAt\":%.1f,\"firstPixelMs\":%.1f,\"before\":%lu,\"after\":%lu}\n", pressed_at, changed,
               before[centre], now[centre]);
    XCloseDisplay(d);
    return 0;
}
