#pragma once
// How a command function becomes a row of the dispatcher's table. A command is a plain function;
// its parameters are read from the call's arguments by key (in order), except the ones the
// dispatcher supplies itself: AppState&, runtime::Runtime& and std::shared_ptr<ipc::EventSink>.
// A command that takes the call's ipc::Resolver answers the page itself, later, from wherever it
// finishes (a command whose work outlives its task); one that takes an ipc::Answer<T> does the
// same with data of type T, written as a returned reply would be.
//
//   Result<ConfigResponse, DravikError> update_config(UpdateConfigRequest req, AppState& state);
//   task<&update_config>("update_config", {"req"})
//
// The row also says the form of the success reply: the data bare (the default), or the data
// wrapped by the runner in the envelope {reqId, data, elapsedMs}, the time measured from the
// function's call to its return:
//   task<&wallet_status, ReplyKind::Envelope>("wallet_status")

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "error/dravik_error.h"
#include "ipc/dispatcher.h"
#include "ipc/envelope.h"
#include "json/record.h"
#include "json/typescript.h"
#include "state/forward.h"
#include "util/result.h"

namespace dravik::ipc {

enum class Runs { Task, Call };
enum class ReplyKind { Bare, Envelope };

// The answer of a command that replies later, from wherever its work ends, with data of type T:
// given a Result<T, E> (or a T) it writes the bare reply exactly as the runner writes a returned
// one, and the pages' typed list shows T as the reply (a plain Resolver shows null).
template <typename T>
class Answer {
public:
    explicit Answer(Resolver resolve) : m_resolve(std::move(resolve)) {}
    template <typename R>
    void operator()(R&& result) const;

private:
    Resolver m_resolve;
};

// A row as the pages' typed list shows it: each argument key with its TypeScript type, in the
// row's order, and the type of the reply's data.
struct CommandShape {
    std::vector<std::pair<std::string, std::string>> args;
    std::string reply;
};

struct CommandRow {
    std::string_view name;
    Runs runs = Runs::Task;
    // Reads the arguments, runs the command and answers through call.resolve.
    std::function<void(Call&, Dispatcher&)> run;
    ReplyKind reply = ReplyKind::Bare;
    // Describes the row's argument and reply types, adding the records they use.
    std::function<CommandShape(json::TypeScript&)> shape = nullptr;
};

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);

namespace detail {

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Args = std::tuple<A...>;
};

template <typename T>
using Bare = std::remove_cvref_t<T>;

template <typename T>
struct AnswerData {
    using Type = void;
};
template <typename T>
struct AnswerData<Answer<T>> {
    using Type = T;
};
template <typename T>
constexpr bool is_answer = !std::is_void_v<typename AnswerData<Bare<T>>::Type>;

// The data type of the Answer<T> among a function's parameters; void without one.
template <typename... A>
struct AnsweredIn {
    using Type = void;
};
template <typename A, typename... Rest>
struct AnsweredIn<A, Rest...> {
    using Type = std::conditional_t<is_answer<A>, typename AnswerData<Bare<A>>::Type,
                                    typename AnsweredIn<Rest...>::Type>;
};
template <typename... A>
struct AnsweredIn<std::tuple<A...>> : AnsweredIn<A...> {};

template <typename T>
constexpr bool is_injected =
    std::is_same_v<Bare<T>, AppState> || std::is_same_v<Bare<T>, runtime::Runtime> ||
    std::is_same_v<Bare<T>, std::shared_ptr<EventSink>> || std::is_same_v<Bare<T>, Dispatcher> ||
    std::is_same_v<Bare<T>, Resolver> || is_answer<T>;

// A read argument until every key has been read; an injected one needs no room.
template <typename T>
using Held = std::conditional_t<is_injected<T>, std::monostate, std::optional<Bare<T>>>;

template <typename T>
struct IsResult : std::false_type {};
template <typename T, typename E>
struct IsResult<Result<T, E>> : std::true_type {};

template <ReplyKind Kind, typename T>
Reply success_reply(T& value, const Envelope& envelope) {
    if constexpr (Kind == ReplyKind::Envelope) {
        if constexpr (std::is_same_v<T, Ok>) {
            std::nullptr_t none = nullptr;
            return Reply::success(envelope_text(envelope, none));
        } else {
            return Reply::success(envelope_text(envelope, value));
        }
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, Ok>) {
        return Reply::success("null");
    } else {
        return Reply::success(json::to_text(value));
    }
}

template <ReplyKind Kind, typename R>
Reply to_reply(R&& result, const Envelope& envelope) {
    if constexpr (IsResult<Bare<R>>::value) {
        using E = typename Bare<R>::ErrorType;
        if (result.is_ok()) return success_reply<Kind>(result.value(), envelope);
        if constexpr (std::is_same_v<E, DravikError>)
            return Reply::failure(result.error().to_json_text());
        else
            return Reply::failure_text(result.error());
    } else {
        return success_reply<Kind>(result, envelope);
    }
}

// The data a command's successful reply carries.
template <typename R>
struct ReplyData {
    using Type = R;
};
template <typename T, typename E>
struct ReplyData<Result<T, E>> {
    using Type = T;
};

// Reads one key of the argument object; the error is the page's argument text.
template <typename T>
Result<T, std::string> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto it = args.is_object() ? args.find(std::string(key)) : args.end();
    if (it == args.end()) {
        if constexpr (json::IsOptional<T>::value) return T{std::nullopt};
        return fail(invalid_args_text(key, command, missing_key_text(command, key)));
    }
    auto value = json::read<T>(*it);
    if (value.is_error()) return fail(invalid_args_text(key, command, value.error()));
    return value.release_value();
}

template <typename T>
T& injected(Dispatcher& dispatcher) {
    if constexpr (std::is_same_v<Bare<T>, AppState>)
        return dispatcher.state();
    else if constexpr (std::is_same_v<Bare<T>, runtime::Runtime>)
        return dispatcher.runtime();
    else if constexpr (std::is_same_v<Bare<T>, Dispatcher>)
        return dispatcher;
    else
        return const_cast<std::shared_ptr<EventSink>&>(dispatcher.events());
}

// How many parameters of the function are read from the arguments, and which key each one
// takes: the J-th parameter reads the key at read_index<Args>(J).
template <typename Args, std::size_t... I>
constexpr std::size_t read_count(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + (is_injected<std::tuple_element_t<I, Args>> ? 0 : 1));
}
template <typename Args>
constexpr std::size_t read_count() {
    return read_count<Args>(std::make_index_sequence<std::tuple_size_v<Args>>{});
}
template <typename Args, std::size_t J>
constexpr std::size_t read_index() {
    std::size_t index = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index += is_injected<std::tuple_element_t<I, Args>> ? 0 : 1), ...);
    }
    (std::make_index_sequence<J>{});
    return index;
}

template <auto Fn>
constexpr std::size_t key_count = read_count<typename Signature<decltype(Fn)>::Args>();

template <auto Fn, ReplyKind Kind>
void run_command(Call& call, Dispatcher& dispatcher,
                 const std::array<std::string_view, key_count<Fn>>& keys) {
    using Sig = Signature<decltype(Fn)>;
    using Args = typename Sig::Args;
    constexpr std::size_t arity = std::tuple_size_v<Args>;
    // Each read argument is held as an optional until every key has been read.
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) {
        std::tuple<Held<std::tuple_element_t<I, Args>>...> values;
        std::string error;
        auto read_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            using T = Bare<std::tuple_element_t<J, Args>>;
            if constexpr (!is_injected<T>) {
                if (!error.empty()) return;
                auto value = read_arg<T>(call.args, call.command, keys[read_index<Args, J>()]);
                if (value.is_error())
                    error = value.release_error();
                else
                    std::get<J>(values).emplace(value.release_value());
            }
        };
        (read_one(std::integral_constant<std::size_t, I>{}), ...);
        if (!error.empty()) {
            call.resolve(Reply::failure_text(error));
            return;
        }
        auto arg = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> decltype(auto) {
            using T = Bare<std::tuple_element_t<J, Args>>;
            if constexpr (std::is_same_v<T, Resolver>)
                return Resolver(std::move(call.resolve));
            else if constexpr (is_answer<T>)
                return T(std::move(call.resolve));
            else if constexpr (is_injected<T>)
                return injected<T>(dispatcher);
            else
                return std::move(*std::get<J>(values));
        };
        constexpr bool answers_itself = ((std::is_same_v<Bare<std::tuple_element_t<I, Args>>, Resolver> ||
                                          is_answer<std::tuple_element_t<I, Args>>) ||
                                         ...);
        if constexpr (answers_itself) {
            static_assert(std::is_void_v<typename Sig::Return>,
                          "a command that answers itself returns nothing");
            static_assert(Kind == ReplyKind::Bare, "a command that answers itself answers bare");
            Fn(arg(std::integral_constant<std::size_t, I>{})...);
        } else if constexpr (std::is_void_v<typename Sig::Return>) {
            const auto envelope = Envelope::start();
            Fn(arg(std::integral_constant<std::size_t, I>{})...);
            Ok done;
            call.resolve(success_reply<Kind>(done, envelope));
        } else {
            // Measured from here: the arguments are read, the command's own work starts.
            const auto envelope = Envelope::start();
            call.resolve(to_reply<Kind>(Fn(arg(std::integral_constant<std::size_t, I>{})...), envelope));
        }
    };
    invoke(std::make_index_sequence<arity>{});
}

// The row's argument keys with their types, and its reply type. A command that answers itself
// answers null on success.
template <auto Fn>
CommandShape command_shape(json::TypeScript& types, const std::array<std::string_view, key_count<Fn>>& keys) {
    using Sig = Signature<decltype(Fn)>;
    using Args = typename Sig::Args;
    CommandShape shape;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        [[maybe_unused]] auto describe = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            using T = Bare<std::tuple_element_t<J, Args>>;
            if constexpr (!is_injected<T>) {
                std::string key(keys[read_index<Args, J>()]);
                // An optional argument may be left out.
                if constexpr (json::IsOptional<T>::value) key += "?";
                shape.args.emplace_back(std::move(key), types.type_of<T>());
            }
        };
        (describe(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Args>>{});
    using Answered = typename AnsweredIn<Args>::Type;
    using Data = std::conditional_t<std::is_void_v<Answered>, typename ReplyData<typename Sig::Return>::Type,
                                    Answered>;
    if constexpr (std::is_void_v<Data>)
        shape.reply = "null";
    else
        shape.reply = types.type_of<Data>();
    return shape;
}

}  // namespace detail

template <typename T>
template <typename R>
void Answer<T>::operator()(R&& result) const {
    m_resolve(detail::to_reply<ReplyKind::Bare>(std::forward<R>(result), Envelope::start()));
}

// The argument keys of a row, one per parameter its function reads, checked when the table is
// compiled: a row whose list is longer or shorter than that, or that names a key twice, does not
// compile ("the row's keys do not match its function's parameters").
template <auto Fn>
class KeyList {
public:
    static constexpr std::size_t size = detail::key_count<Fn>;

    consteval KeyList(std::initializer_list<std::string_view> keys) {
        if (keys.size() != size) throw "the row's keys do not match its function's parameters";
        std::size_t i = 0;
        for (std::string_view key : keys) {
            if (key.empty()) throw "a row's argument key is empty";
            for (std::size_t j = 0; j < i; ++j)
                if (m_keys[j] == key) throw "a row names one argument key twice";
            m_keys[i++] = key;
        }
    }

    const std::array<std::string_view, size>& keys() const { return m_keys; }

private:
    std::array<std::string_view, size> m_keys{};
};

namespace detail {
template <auto Fn, ReplyKind Kind>
CommandRow row(std::string_view name, Runs runs, const KeyList<Fn>& keys) {
    return {name, runs,
            [keys = keys.keys()](Call& call, Dispatcher& dispatcher) {
                run_command<Fn, Kind>(call, dispatcher, keys);
            },
            Kind, [keys = keys.keys()](json::TypeScript& types) { return command_shape<Fn>(types, keys); }};
}
}  // namespace detail

// A row that runs on a runtime task.
template <auto Fn, ReplyKind Kind = ReplyKind::Bare>
CommandRow task(std::string_view name, KeyList<Fn> keys = {}) {
    return detail::row<Fn, Kind>(name, Runs::Task, keys);
}

// A row that runs inside the dispatcher's own call.
template <auto Fn, ReplyKind Kind = ReplyKind::Bare>
CommandRow call(std::string_view name, KeyList<Fn> keys = {}) {
    return detail::row<Fn, Kind>(name, Runs::Call, keys);
}

// Every name is unique and its length lies inside the dispatcher's index; otherwise the text
// names the first offending row. Checked at start-up, before the first call.
Status<std::string> check_command_table(const std::vector<CommandRow>& rows);

}  // namespace dravik::ipc
