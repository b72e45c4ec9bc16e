// The engine's one error type. Every operation that can fail returns its value or an EngineError;
// the display text is what the user finally reads, so the texts here are part of the interface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace pressling {

class EngineError {
public:
    enum class Kind : std::uint8_t {
        NotPNG,
        InvalidData,
        TruncatedData,
        ChunkMissing,         // payload: the chunk type name
        DeflatedDataTooLong,  // payload: the size limit that was exceeded
        Other,                // payload: the whole message
    };

    static EngineError not_png() { return EngineError(Kind::NotPNG); }
    static EngineError invalid_data() { return EngineError(Kind::InvalidData); }
    static EngineError truncated_data() { return EngineError(Kind::TruncatedData); }
    static EngineError chunk_missing(const char* chunk_name) { return EngineError(Kind::ChunkMissing, chunk_name); }
    static EngineError deflated_data_too_long(std::uint64_t limit) {
        EngineError e(Kind::DeflatedDataTooLong);
        e.limit_ = limit;
        return e;
    }
    static EngineError other(std::string message) { return EngineError(Kind::Other, std::move(message)); }
    // Allocation failure inside the engine: an error value, never an abort of the host process.
    static EngineError out_of_memory() { return other("out of memory"); }
    // The caller cancelled the work (OptimizeOptions::cancel).
    static EngineError cancelled() { return other("cancelled"); }

    Kind kind() const { return kind_; }
    // Chunk name of ChunkMissing, message of Other; empty otherwise.
    const std::string& detail() const { return detail_; }
    std::uint64_t limit() const { return limit_; }

    std::string message() const;

    friend bool operator==(const EngineError& a, const EngineError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.limit_ == b.limit_;
    }

private:
    explicit EngineError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::uint64_t limit_ = 0;
};

}  // namespace pressling
