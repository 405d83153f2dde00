// The one error enumeration through which every failure reaches Python, and its exceptions.
//
// Each variant is raised as its own exception class "orv_sdk.<Name>", derived directly from
// Exception, made the first time the variant is raised and never a module attribute; the
// exception's single argument is the error's display text. Internal faults (a stop that cannot
// happen in a consistent system) reach Python as one class derived from BaseException. The
// exceptions of all these classes pickle, though pickle cannot find the classes by name
// (error_restorer below), so that one raised in a process of a pool reaches the pool's parent
// as it was raised.
//
// Plugging in an error type of another area: give it a display text (a to_string() or
// message() member, or a free to_string for an enumeration) and name its variant in the list
// of plugged payload types below (a specialisation must be seen before the first conversion):
//   template <> struct ErrorVariantOf<sim::SimulatorError> : VariantIs<ErrorKind::Simulator> {};
// after which the error converts implicitly: `return e;` or ORV_TRY(...) in a PyResult body.
// Variants whose payload type is shared (the chained errors, validation reports, Python
// errors) are built with the named constructors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/eth_address.hpp"
#include "base/validation.hpp"
#include "base/result.hpp"
#include "log/log.hpp"
#include "python/pyapi/interpreter_exit.hpp"
#include "python/pyapi/object.hpp"

namespace orv::py {

// Declaration order of the variants; the value indexes the exception-class slots.
enum class ErrorKind : std::uint8_t {
    SetGlobalDefault,
    SimulatorBuilder,
    SimulatorBuild,
    SimulatorRun,
    Pythonize,
    ProtocolFactory,
    FactoryAttrNotCallable,
    Binding,
    StackBinding,
    AttrNotCallable,
    GuardDropped,
    Simulator,
    Parameters,
    Json,
    Yaml,
    RmpSer,
    RmpDe,
    DownCastPayload,
    DownCastProtocol,
    MutexLockFailed,
    MicroLanguage,
    Parse,
    ParseAddr,
    Garde,
    Validation,
    InvalidTimeStamp,
    Wallet,
    ConversionU128,
    LedraDataProvider,
};
inline constexpr std::size_t kErrorKindCount = 29;

// Python class name of a variant's exception ("SetGlobalDefaultError", ...).
std::string_view exception_class_name(ErrorKind kind);

// General error with a chain of causes: the message, then each cause after ": ".
class ChainError {
public:
    explicit ChainError(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // A new error with `message` whose causes are this error and its own causes.
    ChainError context(std::string message) const;

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    std::string to_string() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// Errors of the wallet bindings, carried whole by the Wallet variant.
class BindingWalletError {
public:
    enum class Kind : std::uint8_t {
        Wallet,
        TokenSymbolConversion,
        IdentifierConversion,
        EthAddrConversion,
        Serialization,
        UninitializedWallet,
        KeyNotFound,
        DecimalConversion,
    };

    // `error` is the display text of the simulator core's wallet error.
    static BindingWalletError wallet(std::string error) { return {Kind::Wallet, std::move(error)}; }
    static BindingWalletError token_symbol_conversion(std::string token) {
        return {Kind::TokenSymbolConversion, std::move(token)};
    }
    static BindingWalletError identifier_conversion(std::string ident) {
        return {Kind::IdentifierConversion, std::move(ident)};
    }
    static BindingWalletError eth_addr_conversion(std::string address) {
        return {Kind::EthAddrConversion, std::move(address)};
    }
    static BindingWalletError serialization(std::string error) {
        return {Kind::Serialization, std::move(error)};
    }
    static BindingWalletError uninitialized_wallet() { return {Kind::UninitializedWallet, {}}; }
    static BindingWalletError key_not_found(std::string key) {
        return {Kind::KeyNotFound, std::move(key)};
    }
    static BindingWalletError decimal_conversion(std::string stringified_value,
                                                 std::string message) {
        return {Kind::DecimalConversion, std::move(stringified_value), std::move(message)};
    }

    Kind kind() const { return kind_; }
    std::string to_string() const;

private:
    BindingWalletError(Kind kind, std::string a, std::string b = {})
        : kind_(kind), a_(std::move(a)), b_(std::move(b)) {}
    Kind kind_;
    std::string a_;
    std::string b_;
};

// The pending Python exception, taken and rendered as its type's qualified name, ": " and
// str() of the value (": <exception str() failed>" when str() fails). With none pending, the
// text of the SystemError "attempted to fetch exception but none was set". Needs the GIL.
struct PythonErrorText {
    std::string text;
    static PythonErrorText take();
    // The same rendering of an exception instance already taken (for example one that is also
    // handed to Python's traceback formatting before it is rendered).
    static PythonErrorText of(PyObject* exception);
};

template <ErrorKind K>
struct VariantIs {
    static constexpr ErrorKind kind = K;
};
// Plugged payload types: one specialisation per payload type (see the comment at the top).
template <class E>
struct ErrorVariantOf;
template <>
struct ErrorVariantOf<log::SetGlobalDefaultError> : VariantIs<ErrorKind::SetGlobalDefault> {};
template <>
struct ErrorVariantOf<BindingWalletError> : VariantIs<ErrorKind::Wallet> {};
template <>
struct ErrorVariantOf<DecimalU128Error> : VariantIs<ErrorKind::ConversionU128> {};
template <>
struct ErrorVariantOf<EthAddrParseError> : VariantIs<ErrorKind::ParseAddr> {};

template <class E>
concept PluggedError = requires { ErrorVariantOf<std::remove_cvref_t<E>>::kind; };

template <class E>
std::string display_text(const E& e) {
    if constexpr (requires { e.to_string(); })
        return std::string(e.to_string());
    else if constexpr (requires { e.message(); })
        return std::string(e.message());
    else
        return std::string(to_string(e));  // enumerations with a free to_string
}

class Error {
public:
    // From a payload type whose variant is named by ErrorVariantOf.
    template <PluggedError E>
    Error(const E& e) : Error(ErrorVariantOf<std::remove_cvref_t<E>>::kind, display_text(e)) {}

    // Any variant from the display text of its payload (the part after the fixed prefix).
    static Error from_payload(ErrorKind kind, std::string payload_text) {
        return Error(kind, std::move(payload_text));
    }

    static Error set_global_default(const log::SetGlobalDefaultError& e) { return Error(e); }
    static Error simulator_builder(const ChainError& e) { return {ErrorKind::SimulatorBuilder, e.to_string()}; }
    static Error simulator_build(const ChainError& e) { return {ErrorKind::SimulatorBuild, e.to_string()}; }
    static Error simulator_run(const ChainError& e) { return {ErrorKind::SimulatorRun, e.to_string()}; }
    static Error pythonize(std::string converter_error) { return {ErrorKind::Pythonize, std::move(converter_error)}; }
    static Error protocol_factory(PythonErrorText e) { return {ErrorKind::ProtocolFactory, std::move(e.text)}; }
    static Error factory_attr_not_callable(std::string name) { return {ErrorKind::FactoryAttrNotCallable, std::move(name)}; }
    static Error binding(PythonErrorText e) { return {ErrorKind::Binding, std::move(e.text)}; }
    static Error stack_binding(PythonErrorText e, std::string_view stacktrace) {
        return {ErrorKind::StackBinding, std::move(e.text) + "\n" + std::string(stacktrace)};
    }
    static Error attr_not_callable(std::string name) { return {ErrorKind::AttrNotCallable, std::move(name)}; }
    static Error guard_dropped() { return {ErrorKind::GuardDropped, {}}; }
    static Error simulator(std::string core_error) { return {ErrorKind::Simulator, std::move(core_error)}; }
    static Error parameters(const ChainError& e) { return {ErrorKind::Parameters, e.to_string()}; }
    static Error json(std::string error) { return {ErrorKind::Json, std::move(error)}; }
    static Error yaml(std::string error) { return {ErrorKind::Yaml, std::move(error)}; }
    static Error rmp_ser(std::string error) { return {ErrorKind::RmpSer, std::move(error)}; }
    static Error rmp_de(std::string error) { return {ErrorKind::RmpDe, std::move(error)}; }
    static Error down_cast_payload() { return {ErrorKind::DownCastPayload, {}}; }
    static Error down_cast_protocol() { return {ErrorKind::DownCastProtocol, {}}; }
    static Error mutex_lock_failed() { return {ErrorKind::MutexLockFailed, {}}; }
    static Error micro_language(const ChainError& e) { return {ErrorKind::MicroLanguage, e.to_string()}; }
    static Error parse(std::string error) { return {ErrorKind::Parse, std::move(error)}; }
    static Error parse_addr(std::string error) { return {ErrorKind::ParseAddr, std::move(error)}; }
    static Error parse_addr(const EthAddrParseError& e) { return Error(e); }
    // From the value types' validation report.
    static Error parse(const orv::ValidationReport& r) { return {ErrorKind::Parse, r.to_string()}; }
    static Error garde(const orv::ValidationReport& r) { return {ErrorKind::Garde, r.to_string()}; }
    static Error validation(const orv::ValidationReport& r) {
        return {ErrorKind::Validation, r.to_string()};
    }
    static Error invalid_timestamp(std::int64_t timestamp) {
        return {ErrorKind::InvalidTimeStamp, std::to_string(timestamp)};
    }
    static Error wallet(const BindingWalletError& e) { return Error(e); }
    static Error conversion_u128(DecimalU128Error e) { return Error(e); }
    static Error ledra_data_provider(const ChainError& e) { return {ErrorKind::LedraDataProvider, e.to_string()}; }

    ErrorKind kind() const { return kind_; }
    std::string_view class_name() const { return exception_class_name(kind_); }
    // The display text: the variant's prefix and the payload's text.
    std::string to_string() const;
    // The debug form: Json { source: "<text>" }, StackBinding { source: .., stacktrace: .. },
    // InvalidTimeStamp { timestamp: -1 }, a variant without payload by its name alone.
    std::string debug() const;

private:
    Error(ErrorKind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
    ErrorKind kind_;
    std::string payload_;
};

// Marks that a Python exception is already pending (set by the C API or by the binding layer).
struct PythonErrorPending {};

// Failure of a Python-visible call: a variant of Error, or a pending Python exception.
class CallError {
public:
    CallError() = default;  // a pending Python exception
    CallError(Error e) : error_(std::move(e)) {}
    CallError(PythonErrorPending) {}
    template <PluggedError E>
    CallError(const E& e) : error_(Error(e)) {}

    const std::optional<Error>& error() const { return error_; }

private:
    std::optional<Error> error_;
};

// The result of a Python-visible call's body. Besides a value, it takes an Error, a plugged
// payload error or PythonErrorPending directly (`return Error::guard_dropped();`).
template <class T>
class PyResult : public Result<T, CallError> {
    using Base = Result<T, CallError>;

public:
    using Base::Base;
    PyResult() = default;
    PyResult(Base base) : Base(std::move(base)) {}
    PyResult(Error e) : Base(Unexpected<CallError>(CallError(std::move(e)))) {}
    PyResult(PythonErrorPending p) : Base(Unexpected<CallError>(CallError(p))) {}
    template <PluggedError E>
    PyResult(const E& e) : Base(Unexpected<CallError>(CallError(Error(e)))) {}
};

// Raises the error in the interpreter: a variant through its exception class (made on first
// use), a pending exception left as it is. Always returns nullptr, for `return raise(...)`.
PyObject* raise(const CallError& error);
PyObject* raise(const Error& error);

// The exception class of a variant (borrowed; made on first use). Null with the internal
// fault raised when the interpreter cannot make it.
PyObject* exception_class(ErrorKind kind);

// The function through which the exceptions pickle, which the module adds as its private
// attribute _restore_error (borrowed; made on first use, null with the interpreter's error
// pending when it cannot be). An exception of any of the classes, the fault's included,
// pickles as a call of it with the class's name and the exception's args, its attributes
// (__notes__, say) as the state; unpickled, it is an instance of the class of that name in
// that process, the one its raises use.
PyObject* error_restorer();

// An internal fault: the stop of a call that cannot happen in a consistent system. C++ code
// throws it (or any std::exception); the call boundary raises it as the fault exception.
class Fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pending exception as a normalised instance (its traceback attached), cleared from the
// interpreter; empty when none is pending.
Ref take_pending_exception();
// Makes an exception taken by take_pending_exception() pending again (nothing when empty).
void restore_exception(Ref exception);
// Raises `type`(message) with `cause` (may be empty) as its __cause__.
void raise_with_cause(PyObject* type, const std::string& message, Ref cause);

// Raises the fault exception (derived from BaseException) carrying `message`.
void raise_fault(std::string_view message);

// Runs the body of a Python-visible call: its value (a new reference) or its raised failure;
// a C++ exception escaping the body becomes the fault exception, never a crash. A thread that
// CPython ends inside the body (interpreter_exit.hpp) parks here: neither swallowed nor let
// through this frame, the unwind reaches no frame above it.
template <class F>
PyObject* call_boundary(F&& body) noexcept {
    try {
        PyResult<PyObject*> r = body();
        if (r) return r.value();
        return raise(r.error());
    } catch (abi::__forced_unwind&) {
        park_thread();
    } catch (const std::exception& e) {
        raise_fault(e.what());
    } catch (...) {
        raise_fault("unknown internal fault");
    }
    return nullptr;
}

}  // namespace orv::py
