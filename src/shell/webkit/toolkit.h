#pragma once
// GTK, GDK's X11 part, libsoup and WebKitGTK, for the files of this back-end only.
// GDK's X11 header brings Xlib, whose Status and Bool macros would clash with our names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#undef Status
#undef Bool
