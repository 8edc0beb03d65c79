/* Preloaded into foot in the KDE world: KWin's virtual outputs report a
 * physical size of -1 x -1 mm, and foot 1.13 divides by it (SIGFPE as it
 * starts). Each wl_output's geometry reaches foot with a plausible size
 * instead; nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

typedef void (*Handler)(void);
typedef void (*Geometry)(void *, struct wl_proxy *, int32_t, int32_t, int32_t, int32_t, int32_t,
                         const char *, const char *, int32_t);
typedef int (*AddListener)(struct wl_proxy *, Handler *, void *);

/* Every wl_output of a program shares its one listener. */
static Geometry original_geometry;
static Handler patched_listener[6];

static void geometry(void *data, struct wl_proxy *output, int32_t x, int32_t y, int32_t width_mm,
                     int32_t height_mm, int32_t subpixel, const char *make, const char *model,
                     int32_t transform) {
  original_geometry(data, output, x, y, width_mm > 0 ? width_mm : 340,
                    height_mm > 0 ? height_mm : 210, subpixel, make, model, transform);
}

int wl_proxy_add_listener(struct wl_proxy *proxy, Handler *implementation, void *data) {
  AddListener next = (AddListener)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "wl_output") == 0) {
    /* wl_output version 4 has six events. */
    memcpy(patched_listener, implementation, sizeof patched_listener);
    original_geometry = (Geometry)implementation[0];
    patched_listener[0] = (Handler)geometry;
    implementation = patched_listener;
  }
  return next(proxy, implementation, data);
}
