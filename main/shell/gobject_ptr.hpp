// The one owner of GObject references in the window shell; strings and
// errors use GLib's own g_autofree and g_autoptr(GError).
#pragma once

#include <glib-object.h>

#include <memory>

namespace quarnel::shell {

template <class T>
struct ObjectUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

}  // namespace quarnel::shell
