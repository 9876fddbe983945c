#pragma once
// Owners of GLib references, so that every path out of a function drops what it took.

#include <glib-object.h>

#include <utility>
#include <vector>

namespace dravik::shell {

// One strong reference to a GObject. adopt() takes over a reference the caller already holds
// (what a *_new() function returns); ref() takes a new one.
template <typename T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* object) { return GRef(object); }
    static GRef ref(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_object, nullptr));
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Gives the reference to the caller.
    T* release() { return std::exchange(m_object, nullptr); }
    void reset(T* object = nullptr) {
        if (T* old = std::exchange(m_object, object)) g_object_unref(old);
    }

private:
    explicit GRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

// The handlers one owner connected with itself as their data. disconnect_all() (also run by the
// destructor) disconnects every one that is still connected, so no signal reaches the owner
// once it is gone, even when an object outlives it.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    template <typename Object>
    void connect(Object* object, const char* signal, GCallback handler, gpointer data) {
        gulong id = g_signal_connect(object, signal, handler, data);
        m_connections.push_back({GRef<GObject>::ref(G_OBJECT(object)), id});
    }

    void disconnect_all() {
        for (auto& connection : m_connections) {
            if (g_signal_handler_is_connected(connection.object.get(), connection.id))
                g_signal_handler_disconnect(connection.object.get(), connection.id);
        }
        m_connections.clear();
    }

private:
    struct Connection {
        GRef<GObject> object;
        gulong id = 0;
    };
    std::vector<Connection> m_connections;
};

}  // namespace dravik::shell
