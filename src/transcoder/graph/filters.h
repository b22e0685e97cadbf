// Making and opening single filters. Failures are thrown as `Failure`.
#pragma once

#include "transcoder/component_tables.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// A closed filter between copies of the two descriptions.
Filter makeFilter(FilterKind kind, ConfiguredCodec component, const codecs::StreamInfo& input,
                  const codecs::StreamInfo& output);

/// A closed converter between two formats of linear PCM.
Filter createPcmConverterFilter(const codecs::StreamInfo& input, const codecs::StreamInfo& output);

/// Opens the component, and gives the filter's sample a buffer unless the component brings its own.
void openFilter(Filter& filter);

bool isDecoder(const Filter& filter);
/// True for a decoder, and for a filter that reshapes a stream without decoding it.
bool readsCodedStream(const Filter& filter);
bool isEncoder(const Filter& filter);

}  // namespace dazud::kestrune
