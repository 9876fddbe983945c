/*
 * Checks that the owners of GLib objects, byte blocks, errors and texts release what they hold,
 * and that signal handlers stop with the owner of their connections. adopt takes over an existing
 * reference, ref adds one and release hands it back to the caller. The end of an object is
 * observed from outside, through a weak pointer or a counting free function, because the object
 * itself cannot be read once it is gone.
 */
#include "shell/gref.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace dravik::shell {
namespace {

// Whether the object has been finalised, through a weak pointer.
struct Watch {
    // GLib keeps the address of m_object and writes null there when the object goes, so a Watch
    // must stay in place while registered.
    explicit Watch(GObject* object) : m_object(object) {
        g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&m_object));
    }
    // Without this, an object that outlives the Watch would later write into a dead member.
    ~Watch() {
        if (m_object) g_object_remove_weak_pointer(m_object, reinterpret_cast<gpointer*>(&m_object));
    }
    bool finalized() const { return m_object == nullptr; }

private:
    GObject* m_object;
};

GObject* new_object() {
    return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

TEST(GRef, OwnsExactlyOneReference) {
    GObject* object = new_object();
    Watch watch(object);
    {
        auto owner = GRef<GObject>::adopt(object);
        auto second = GRef<GObject>::ref(object);
        // adopt and ref leave two references. The move passes one on without adding a third, reset
        // drops it, and assigned ends up with the last, which goes at the end of the block.
        GRef<GObject> moved = std::move(second);
        EXPECT_FALSE(second);
        moved.reset();
        EXPECT_FALSE(watch.finalized());
        GRef<GObject> assigned;
        assigned = std::move(owner);
        EXPECT_EQ(assigned.get(), object);
    }
    EXPECT_TRUE(watch.finalized());

    // release gives up ownership without dropping the reference, so the test must unref by hand.
    GObject* kept = GRef<GObject>::adopt(new_object()).release();
    Watch kept_watch(kept);
    EXPECT_FALSE(kept_watch.finalized());
    g_object_unref(kept);
    EXPECT_TRUE(kept_watch.finalized());
}

TEST(SignalConnections, NoHandlerRunsOnceTheOwnerDisconnected) {
    GParamSpec* spec = g_param_spec_int("n", "n", "n", 0, 1, 0, G_PARAM_READWRITE);
    // A new GParamSpec starts with a floating reference; sinking it makes it the test's own,
    // matched by the unref at the end.
    g_param_spec_ref_sink(spec);
    auto notify = [&](GObject* object) { g_signal_emit_by_name(object, "notify", spec); };
    auto handler = +[](GObject*, GParamSpec*, int* count) { ++*count; };

    int calls = 0;
    GObject* object = new_object();
    Watch watch(object);
    {
        SignalConnections connections;
        connections.connect(object, "notify", handler, &calls);
        // The object outlives its creator's reference while a handler is connected to it.
        g_object_unref(object);
        EXPECT_FALSE(watch.finalized());
        notify(object);
        EXPECT_EQ(calls, 1);
        connections.disconnect_all();
        EXPECT_TRUE(watch.finalized());
    }

    // The test keeps its own reference here, so the object can still be notified after the
    // connections are gone. Two handlers take calls from 1 to 3, and the destructor must
    // disconnect both.
    GObject* other = new_object();
    {
        SignalConnections connections;
        connections.connect(other, "notify", handler, &calls);
        connections.connect(other, "notify", handler, &calls);
        notify(other);
        EXPECT_EQ(calls, 3);
    }
    notify(other);
    EXPECT_EQ(calls, 3);
    g_object_unref(other);
    g_param_spec_unref(spec);
}

TEST(GHandle, ReleasesWithItsOwnFunctionOnEveryPath) {
    int freed = 0;
    // GLib calls the free function once, when the last reference goes, so freed counts real
    // releases.
    auto counted = [&freed] {
        return g_bytes_new_with_free_func(
            "abc", 3, [](gpointer count) { ++*static_cast<int*>(count); }, &freed);
    };
    {
        auto bytes = GBytesRef::adopt(counted());
        auto second = GBytesRef::ref(bytes.get());
        GBytesRef moved = std::move(second);
        EXPECT_FALSE(second);
        moved.reset();
        EXPECT_EQ(freed, 0) << "one reference is still held";
        GBytesRef assigned;
        assigned = std::move(bytes);
        EXPECT_EQ(g_bytes_get_size(assigned.get()), 3u);
    }
    EXPECT_EQ(freed, 1);

    GBytes* kept = GBytesRef::adopt(counted()).release();
    EXPECT_EQ(freed, 1);
    g_bytes_unref(kept);
    EXPECT_EQ(freed, 2);

    // out() hands a GError** to a call and drops what the owner held before.
    GErrorOwner error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "first");
    // GLib expects an empty slot here and warns when an error would be overwritten, so out() must
    // clear the first error before this call.
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "second");
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->message, "second");

    auto text = GText::adopt(g_strdup_printf("%s/%d", "folder", 7));
    EXPECT_STREQ(text.get(), "folder/7");
}

}  // namespace
}  // namespace dravik::shell
