/* How long a window takes to answer a key: sends Ctrl+F and then Escape to the focused window
 * (through the X test extension, as a person's keyboard would) and times each press until the
 * window next paints inside a given rectangle (the search field), as the X server reports it.
 *
 * Usage: bench_key_latency WINDOW_ID X Y WIDTH HEIGHT PRESSES INTERVAL_MS
 * The rectangle is in the window's coordinates. Prints one line per press ("ms" or "none" when
 * nothing was painted within a second), then "median MS max MS".
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double nowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void press(Display* d, KeySym sym, int withControl) {
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(d, sym);
    if (withControl)
        XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    if (withControl)
        XTestFakeKeyEvent(d, control, False, 0);
    XFlush(d);
}

/* Milliseconds until damage inside the rectangle, or -1 after `timeoutMs`. */
static double waitForPaint(Display* d, int damageEvent, int x, int y, int w, int h, double start,
                           double timeoutMs) {
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != damageEvent + XDamageNotify)
                continue;
            const XDamageNotifyEvent* n = (const XDamageNotifyEvent*)&e;
            const XRectangle* a = &n->area;
            if (a->x < x + w && a->x + a->width > x && a->y < y + h && a->y + a->height > y)
                return nowMs() - start;
        }
        const double left = start + timeoutMs - nowMs();
        if (left <= 0)
            return -1;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, (int)left + 1);
    }
}

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: %s WINDOW_ID X Y WIDTH HEIGHT PRESSES INTERVAL_MS\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int damageEvent, damageError, xtest, major, minor;
    if (!XDamageQueryExtension(d, &damageEvent, &damageError) ||
        !XTestQueryExtension(d, &xtest, &xtest, &major, &minor)) {
        fprintf(stderr, "the display lacks DAMAGE or XTEST\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
    const int presses = atoi(argv[6]);
    const int intervalMs = atoi(argv[7]);
    XDamageCreate(d, window, XDamageReportRawRectangles);
    XSync(d, False);
    double* ms = static_cast<double*>(calloc(size_t(presses), sizeof(double)));
    int answered = 0;
    for (int i = 0; i < presses; ++i) {
        /* What was painted before the press is not its answer. */
        XSync(d, False);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
        }
        const double start = nowMs();
        press(d, i % 2 ? XK_Escape : XK_f, i % 2 == 0);
        const double t = waitForPaint(d, damageEvent, x, y, w, h, start, 1000);
        if (t < 0) {
            printf("none\n");
        } else {
            printf("%.1f\n", t);
            ms[answered++] = t;
        }
        fflush(stdout);
        struct timespec pause = {intervalMs / 1000, (intervalMs % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    if (answered > 0) {
        qsort(ms, (size_t)answered, sizeof(double), byValue);
        printf("median %.1f max %.1f answered %d of %d\n", ms[answered / 2], ms[answered - 1],
               answered, presses);
    } else {
        printf("median - max - answered 0 of %d\n", presses);
    }
    XCloseDisplay(d);
    return 0;
}
