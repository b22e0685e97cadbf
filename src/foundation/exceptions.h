// The exceptions by which the base library fails. None leaves an exported function: the streams and the C interface
// turn them into error records.
#pragma once

#include <memory>
#include <string>

#include "foundation/error_codes.h"

namespace dazud {

/// The system's text for a code of `Facility::System`; empty when there is none.
std::u16string systemMessage(uint32_t code);

class Exception {
public:
    /// The exception that caused another. Copies share it.
    using Inner = std::shared_ptr<const Exception>;

    explicit Exception(std::u16string message = u"Exception.", Inner inner = nullptr)
        : message_(std::move(message)), inner_(std::move(inner)) {}
    virtual ~Exception() = default;

    virtual std::u16string message() const { return message_; }
    /// A number that tells the kind of failure, in the form of an HRESULT.
    virtual uint32_t hresult() const { return 0x80004005; }

    bool hasInnerException() const { return inner_ != nullptr; }
    const Inner& innerException() const { return inner_; }

private:
    std::u16string message_;
    Inner inner_;
};

class ArgumentException : public Exception {
public:
    explicit ArgumentException(std::u16string message = {}, std::u16string paramName = {})
        : Exception(std::move(message)), paramName_(std::move(paramName)) {}

    /// Ends in a line with the parameter's name, if it has one.
    std::u16string message() const override;
    uint32_t hresult() const override { return 0x80070057; }
    const std::u16string& paramName() const { return paramName_; }

private:
    std::u16string paramName_;
};

/// Here, and in the next class, the parameter's name comes before the message.
class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(std::u16string paramName = {}, std::u16string message = u"Argument cannot be null.")
        : ArgumentException(std::move(message), std::move(paramName)) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
public:
    explicit ArgumentOutOfRangeException(std::u16string paramName = {},
                                         std::u16string message = u"Argument is out of range.")
        : ArgumentException(std::move(message), std::move(paramName)) {}
};

/// A failure that the operating system or the C run-time has given a number.
class SystemException : public Exception {
public:
    explicit SystemException(std::u16string message = u"A system exception has occurred.", uint32_t code = 0,
                             Facility facility = Facility::None, Inner inner = nullptr)
        : Exception(std::move(message), std::move(inner)), code_(code), facility_(facility) {}
    /// With the system's message.
    SystemException(uint32_t code, Facility facility, Inner inner = nullptr);

    uint32_t hresult() const override { return 0x80131501; }
    uint32_t code() const { return code_; }
    Facility facility() const { return facility_; }

private:
    uint32_t code_;
    Facility facility_;
};

class IOException : public SystemException {
public:
    using SystemException::SystemException;
    IOException() : SystemException(u"I/O Error") {}
};

class FileNotFoundException : public IOException {
public:
    explicit FileNotFoundException(std::u16string message = u"Unable to find the specified file.",
                                   std::u16string fileName = {})
        : IOException(std::move(message), KST_SYSTEM_ERROR_FILE_NOT_FOUND, Facility::System),
          fileName_(std::move(fileName)) {}

    uint32_t hresult() const override { return 0x80131621; }
    const std::u16string& fileName() const { return fileName_; }

private:
    std::u16string fileName_;
};

class DirectoryNotFoundException : public IOException {
public:
    explicit DirectoryNotFoundException(std::u16string message = u"Directory not found")
        : IOException(std::move(message), KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND, Facility::System) {}

    uint32_t hresult() const override { return 0x80070003; }
};

class UnauthorizedAccessException : public Exception {
public:
    explicit UnauthorizedAccessException(
        std::u16string message = u"Access to the requested resource is not authorized.")
        : Exception(std::move(message)) {}
};

class ObjectDisposedException : public Exception {
public:
    explicit ObjectDisposedException(std::u16string objectName,
                                     std::u16string message = u"The object was used after being disposed.")
        : Exception(std::move(message)), objectName_(std::move(objectName)) {}

    const std::u16string& objectName() const { return objectName_; }

private:
    std::u16string objectName_;
};

class NotSupportedException : public Exception {
public:
    explicit NotSupportedException(std::u16string message = u"Operation is not supported.")
        : Exception(std::move(message)) {}

    uint32_t hresult() const override { return 0x80131515; }
};

class ArithmeticException : public Exception {
public:
    explicit ArithmeticException(std::u16string message = u"The arithmetic operation is not allowed.")
        : Exception(std::move(message)) {}
};

class OverflowException : public ArithmeticException {
public:
    explicit OverflowException(std::u16string message = u"Number overflow.")
        : ArithmeticException(std::move(message)) {}
};

namespace threading {

class ThreadStateException : public Exception {
public:
    explicit ThreadStateException(std::u16string message) : Exception(std::move(message)) {}
};

}  // namespace threading
}  // namespace dazud
