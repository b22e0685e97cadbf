/*
 * Checks how ErrorInfo turns a facility and a code into a message, how it is reset and copied, and
 * how a caught exception becomes such a record. Exceptions pass through recordOf, which compares
 * facility and code only; the last test reads the messages of the exceptions themselves.
 */
#include "foundation/error_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <system_error>

#include "foundation/exceptions.h"
#include "foundation/io/system_call.h"

namespace dazud {
namespace {

using namespace std::literals;

TEST(ErrorInfo, TakesItsMessageFromItsFacility) {
    // Code 80 of the System facility gives the text of EEXIST, while CRuntime takes errno values
    // as they are. Codes without a text, such as 11 and 99 here, give an empty message.
    const std::pair<ErrorInfo, std::string> cases[] = {
        {ErrorInfo(), ""},
        {LibraryError::NotInitialized, "Library not initialized"},
        {LibraryError{11}, ""},
        {TranscoderError::InputFull, "Input full"},
        {CodecError::EndOfStream, "End of stream"},
        {CodecError{99}, ""},
        {{Facility::System, 80}, std::strerror(EEXIST)},
        {{Facility::CRuntime, ELOOP}, std::strerror(ELOOP)},
    };
    for (const auto& [record, message] : cases) EXPECT_EQ(toUtf8(record.message()), message);
}

TEST(ErrorInfo, ANewErrorLeavesNothingOfTheOld) {
    const auto record = makeRef<ErrorInfo>(CodecError::InvalidStream, u"hint");
    record->setBlock("block");
    EXPECT_EQ(record->message(), u"Invalid stream"sv);
    const auto copy = record->clone();

    // Marking a failure replaces the whole record, so hint and block of the earlier error go too.
    record->setFailed(true);
    EXPECT_EQ(record->message(), u"Unknown failure. See error hint for more info."sv);
    EXPECT_EQ(record->hint(), u""sv);
    EXPECT_EQ(record->block(), u""sv);
    record->setFailed(false);
    EXPECT_EQ(record->facility(), Facility::None);

    const RefPtr<ErrorInfo> secondHolder = record;
    record->assign(*copy);
    EXPECT_TRUE(record->is(CodecError::InvalidStream));
    EXPECT_EQ(record->hint(), u"hint"sv);
    EXPECT_EQ(record->block(), u"block"sv);
    // assign copies the contents but not the reference count: record still has its two holders and
    // the clone its one.
    EXPECT_EQ(record->count(), 2);
    EXPECT_EQ(copy->count(), 1);
}

// Throws its argument and reads it back inside the handler, because setFromCurrentException needs
// an exception that is being handled.
template <class Thrown>
std::pair<Facility, uint32_t> recordOf(const Thrown& thrown) {
    ErrorInfo record;
    try {
        throw thrown;
    } catch (...) {
        record.setFromCurrentException();
    }
    return {record.facility(), record.code()};
}

TEST(ErrorInfo, NoExceptionReadsAsSuccess) {
    EXPECT_EQ(recordOf(FileNotFoundException()), std::pair(Facility::System, 2u));
    EXPECT_EQ(recordOf(io::makeIOException(u"f", ENOSPC)), std::pair(Facility::System, 112u));
    // ENOSPC above is translated to a System code; ELOOP keeps its errno value under CRuntime.
    EXPECT_EQ(recordOf(io::makeIOException(u"f", ELOOP)), std::pair(Facility::CRuntime, uint32_t{ELOOP}));
    EXPECT_EQ(recordOf(std::bad_alloc()), std::pair(Facility::Codec, 10u));
    EXPECT_EQ(recordOf(IOException(u"without a code")), std::pair(Facility::Codec, 6u));
    // Even a thrown int must leave an error behind, so it gets the same general code as an
    // IOException without a code.
    EXPECT_EQ(recordOf(42), std::pair(Facility::Codec, 6u));
    EXPECT_EQ(recordOf(std::system_error(EINVAL, std::generic_category())), std::pair(Facility::Codec, 6u));
}

// What std::thread throws when the system will not start a thread reads as a lack of memory, and says so.
TEST(ErrorInfo, NamesAThreadThatCouldNotStart) {
    ErrorInfo record;
    try {
        // This is a generic-category error like the EINVAL case above, which reads as Codec 6;
        // only the error value tells them apart.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    } catch (...) {
        record.setFromCurrentException();
    }
    EXPECT_TRUE(record.is(CodecError::OutOfMemory));
    EXPECT_EQ(record.hint(), u"A thread could not be started: Resource temporarily unavailable."sv);
}

TEST(Exceptions, ComposeTheirMessages) {
    EXPECT_EQ(ArgumentException(u"x").message(), u"x");
    EXPECT_EQ(ArgumentException(u"", u"p").message(), u"An invalid argument was specified.\nParameter name: p");
    EXPECT_EQ(ArgumentNullException(u"p").message(), u"Argument cannot be null.\nParameter name: p");
    // The message shows the translated code 80, not the errno value that was passed in.
    EXPECT_EQ(io::makeIOException(u"/a", EEXIST).message(), u"IO Error 80. Path: /a");
    EXPECT_EQ(IOException(2, Facility::System).message(), systemMessage(2));
}

}  // namespace
}  // namespace dazud
