// Signal connections that must not compile: each CONNECT_CASE value is one faulty connection,
// and CONNECT_CASE 0 is the same connection written correctly, which must compile.

#include "shell/gref.h"

namespace dravik::shell {

struct Owner {
    int calls = 0;
};
struct Other {};

void on_notify(GObject*, GParamSpec*, Owner* owner) {
    ++owner->calls;
}
void on_notify_untyped(GObject*, GParamSpec*, gpointer) {}
void on_nothing(Owner*) {}

void connections(GObject* object, Owner* owner, Other* other) {
    SignalConnections signals;
#if CONNECT_CASE == 0
    signals.connect(object, "notify", on_notify, owner);
    (void)other;
#elif CONNECT_CASE == 1
    signals.connect(object, "notify", on_notify, other);
    (void)owner;
#elif CONNECT_CASE == 2
    signals.connect(object, "notify", on_notify, &owner);
    (void)other;
#elif CONNECT_CASE == 3
    signals.connect(object, "notify", on_notify_untyped, owner);
    (void)other;
#elif CONNECT_CASE == 4
    signals.connect(object, "notify", on_nothing, owner);
    (void)other;
#endif
}

}  // namespace dravik::shell
