#pragma once
// Events to the pages as records: a payload is a struct with record_name, fields() and the
// event_name it travels under, declared once beside the code that emits it and listed in the
// event table (commands/table.h), from which the pages' typed `Events` map is written.
//
//   struct DownloadFinished {
//       ...
//       static constexpr std::string_view record_name = "DownloadFinished";
//       static constexpr std::string_view event_name = "download_finished";
//       static constexpr auto fields() { ... }
//   };
//   ipc::emit(*sink, DownloadFinished{...});

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/reply.h"
#include "json/record.h"
#include "json/typescript.h"

namespace dravik::ipc {

template <typename E>
concept EventRecord = json::IsRecord<E> && requires {
    { E::event_name } -> std::convertible_to<std::string_view>;
};

// Like every value the back end builds for the pages at run time, a payload is written with its
// keys in ascending byte order at every level, whatever order its record declares.
template <EventRecord E>
void emit(EventSink& sink, const E& event) {
    sink.emit(E::event_name, json::to_sorted(event));
}

// An event as the pages' typed list shows it: its name and its payload's type, which adds the
// records the payload uses.
struct EventRow {
    std::string_view name;
    std::function<std::string(json::TypeScript&)> payload;
};

template <EventRecord E>
EventRow event() {
    return {E::event_name, [](json::TypeScript& types) { return types.type_of<E>(); }};
}

}  // namespace dravik::ipc
