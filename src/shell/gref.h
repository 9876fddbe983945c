#pragma once
// Owners of GLib references, so that every path out of a function drops what it took.

#include <glib-object.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace dravik::shell {

// One owned handle of a GLib kind, released by that kind's own function. adopt() takes over a
// reference the caller already holds (what a *_new() function returns); ref(), where the kind
// has a ref function, takes a new one.
template <typename T, auto Free, auto Ref = nullptr>
class GHandle {
public:
    GHandle() = default;
    static GHandle adopt(T* handle) { return GHandle(handle); }
    static GHandle ref(T* handle) requires(!std::is_null_pointer_v<decltype(Ref)>) {
        return GHandle(handle ? static_cast<T*>(Ref(handle)) : nullptr);
    }

    GHandle(GHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    GHandle& operator=(GHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    GHandle(const GHandle&) = delete;
    GHandle& operator=(const GHandle&) = delete;
    ~GHandle() { reset(); }

    T* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    T* operator->() const { return m_handle; }
    // For a call that writes its result through a T** (a GError**): what was held goes first.
    T** out() {
        reset();
        return &m_handle;
    }
    // Gives the handle to the caller.
    T* release() { return std::exchange(m_handle, nullptr); }
    void reset(T* handle = nullptr) {
        if (T* old = std::exchange(m_handle, handle)) Free(old);
    }

private:
    explicit GHandle(T* handle) : m_handle(handle) {}
    T* m_handle = nullptr;
};

// One strong reference to a GObject (GRef<WebKitWebView>).
template <typename T>
using GRef = GHandle<T, g_object_unref, g_object_ref>;
using GBytesRef = GHandle<GBytes, g_bytes_unref, g_bytes_ref>;
using GErrorOwner = GHandle<GError, g_error_free>;
using GText = GHandle<gchar, g_free>;

namespace detail {
template <typename... Args>
struct Last;
template <typename A>
struct Last<A> {
    using type = A;
};
template <typename A, typename B, typename... Rest>
struct Last<A, B, Rest...> : Last<B, Rest...> {};
}  // namespace detail

// The handlers one owner connected with itself as their data. disconnect_all() (also run by the
// destructor) disconnects every one that is still connected, so no signal reaches the owner
// once it is gone, even when an object outlives it.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    // The handler is taken with its own type rather than as a GCallback, so that a handler whose
    // last parameter is not the data passed with it (the usual slip: another struct, or the
    // pointer's pointer) fails to build instead of reading the wrong object.
    template <typename Object, typename R, typename... Args, typename Data>
    void connect(Object* object, const char* signal, R (*handler)(Args...), Data* data) {
        static_assert(sizeof...(Args) >= 2,
                      "a signal handler takes the emitting object first and its data last");
        static_assert(std::is_same_v<typename detail::Last<Args...>::type, Data*>,
                      "the handler's last parameter is not the type of the data connected with it");
        gulong id = g_signal_connect(object, signal, reinterpret_cast<GCallback>(handler), data);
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
