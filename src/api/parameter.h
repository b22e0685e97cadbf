// Named parameters: the settings of pins and sockets that a stream description has no field for.
#pragma once

#include <string>

#include "codecs/media/media_buffer.h"
#include "codecs/media/stream_info.h"
#include "foundation/generic_list.h"

namespace dazud::kestrune {

enum class ParameterType : int32_t {
    Float = KST_PARAMETER_TYPE_FLOAT,
    MediaBuffer = KST_PARAMETER_TYPE_MEDIA_BUFFER,
    VideoStreamInfo = KST_PARAMETER_TYPE_VIDEO_STREAM_INFO,
    String = KST_PARAMETER_TYPE_STRING,
    Int = KST_PARAMETER_TYPE_INT,
};

/// A name with a value of one of five types. Parameters have no freeze flag, so their setters always succeed.
class Parameter : public ReferenceImp<> {
public:
    /// Never null; a null pointer sets the empty name.
    const char* name() const { return name_.c_str(); }
    bool setName(const char* name) { return set(name_, name ? name : ""); }

    virtual ParameterType type() const = 0;
    /// A deep copy, a preset's entry as its original. Null when memory runs out.
    virtual RefPtr<Parameter> clone() const = 0;

    /// Whether a preset put it on its pin, and nobody has changed it since. The application's own entries win over a
    /// preset's that conflict with them.
    bool isPresetEntry() const { return presetEntry_; }
    void markAsPresetEntry() { presetEntry_ = true; }

protected:
    /// A change makes the parameter the application's own.
    template <class Field, class Value>
    bool set(Field& field, Value value) {
        field = value;
        presetEntry_ = false;
        return true;
    }

private:
    std::string name_;
    bool presetEntry_ = false;
};

/// A parameter whose value is a number.
template <class Number, ParameterType kType>
class NumberParameter final : public Parameter {
public:
    Number value() const { return value_; }
    bool setValue(Number value) { return set(value_, value); }

    ParameterType type() const override { return kType; }
    RefPtr<Parameter> clone() const override { return makeRef<NumberParameter>(*this); }

private:
    Number value_ = 0;
};

using IntParameter = NumberParameter<int64_t, ParameterType::Int>;
using FloatParameter = NumberParameter<double, ParameterType::Float>;

class StringParameter final : public Parameter {
public:
    /// Never null; a null pointer sets the empty text.
    const char16_t* value() const { return value_.c_str(); }
    bool setValue(const char16_t* value) { return set(value_, value ? value : u""); }

    ParameterType type() const override { return ParameterType::String; }
    RefPtr<Parameter> clone() const override { return makeRef<StringParameter>(*this); }

private:
    std::u16string value_;
};

class MediaBufferParameter final : public Parameter {
public:
    /// Borrowed; may be null.
    codecs::MediaBuffer* buffer() const { return buffer_.get(); }
    bool setBuffer(codecs::MediaBuffer* buffer) { return set(buffer_, buffer); }

    ParameterType type() const override { return ParameterType::MediaBuffer; }
    RefPtr<Parameter> clone() const override;

private:
    RefPtr<codecs::MediaBuffer> buffer_;
};

class VideoStreamInfoParameter final : public Parameter {
public:
    /// Borrowed; may be null.
    codecs::VideoStreamInfo* videoStreamInfo() const { return info_.get(); }
    bool setVideoStreamInfo(codecs::VideoStreamInfo* info) { return set(info_, info); }

    ParameterType type() const override { return ParameterType::VideoStreamInfo; }
    RefPtr<Parameter> clone() const override;

private:
    RefPtr<codecs::VideoStreamInfo> info_;
};

/// Freezing the list leaves the parameters in it changeable.
class ParameterList final : public GenericList<Parameter> {
public:
    /// Each appends a new parameter, also when the name is in use. False when the list, or `info`, is frozen.
    bool addInt(const char* name, int64_t value);
    bool addFloat(const char* name, double value);
    bool addString(const char* name, const char16_t* value);
    bool addMediaBuffer(const char* name, codecs::MediaBuffer* buffer);
    bool addVideoStreamInfo(const char* name, codecs::VideoStreamInfo* info);

    /// An unfrozen deep copy. Null when memory runs out.
    RefPtr<ParameterList> clone() const;

    /// The last item whose name agrees with `name` in its first 64 bytes, borrowed, or null. This is the one that the
    /// library reads, so that a setting appended to a list (a preset's, say) replaces an earlier one of its name.
    Parameter* lastByName(const char* name) const;

private:
    template <class Typed, class Value>
    bool addNew(const char* name, bool (Typed::*setValue)(Value), Value value);
};

}  // namespace dazud::kestrune
