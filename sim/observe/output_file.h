// A file glowtrix-sim writes (waveforms, reports). Every write and the close
// are checked and the first failure is kept with its reason, so that a full
// disk or a bad path ends the run with a message and status 1 rather than a
// cut file nobody notices.
#pragma once

#include <cstdio>
#include <string>

namespace sim {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, std::string* error);
    bool is_open() const { return f_ != nullptr; }
    const std::string& path() const { return path_; }

    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void write(const std::string& text);
    // Flushes and closes; false when that or any write before failed.
    bool close();

    // Nothing failed so far.
    bool ok() const { return error_.empty(); }
    // "cannot write PATH: reason" after a failure.
    const std::string& error() const { return error_; }

private:
    void check(bool failed);

    FILE* f_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace sim
