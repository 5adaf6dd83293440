// Small stand-ins for the log tests: an output stream that records what reaches it, and
// a file system with its own clock in which log files are plain texts.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/stream.h"
#include "log/senders.h"
#include "platform/text_writer.h"

namespace kelvane::testing {

// Records every byte written and every flush, in order, into a shared event list.
class RecordingStream : public OutputStream {
public:
    RecordingStream(std::string name, std::shared_ptr<std::vector<std::string>> events)
        : name_(std::move(name)), events_(std::move(events)) {}
    void close() override {}
    void flush() override { events_->push_back(name_ + ".flush"); }
    void write(const uint8_t* array, int32_t offset, int32_t count) override {
        std::string bytes(array + offset, array + offset + count);
        text += bytes;
        events_->push_back(name_ + ".write " + bytes);
    }
    std::string text;

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> events_;
};

// One file of the fake file system: its bytes as they reached the "disk".
struct FakeFile {
    std::string content;
    bool failWrites = false;
};

class FakeFileStream : public OutputStream {
public:
    explicit FakeFileStream(std::shared_ptr<FakeFile> file) : file_(std::move(file)) {}
    void close() override {}
    void flush() override {}
    void write(const uint8_t* array, int32_t offset, int32_t count) override {
        if (file_->failWrites)
            throw SystemError(u"log file", 112, Text(u"There is not enough space on the disk."),
                              Text(u"[112] There is not enough space on the disk."));
        file_->content.append(array + offset, array + offset + count);
    }

private:
    std::shared_ptr<FakeFile> file_;
};

class FakeLogFileSystem : public LogFileSystem {
public:
    std::unique_ptr<platform::TextFileWriter> open(const Text& path, bool append) override {
        opens.push_back({narrow(path), append});
        if (refuseOpen.count(narrow(path)) != 0 || refuseAll)
            throw FileOpenError(path, 5, Text(u"Access is denied."), Text(u"[5] Access is denied."));
        auto& file = files[narrow(path)];
        if (!file) file = std::make_shared<FakeFile>();
        if (!append) file->content.clear();
        return std::make_unique<platform::TextFileWriter>(std::make_unique<FakeFileStream>(file));
    }
    std::vector<Text> list(const Text& directory) override {
        std::vector<Text> names;
        std::string prefix = directory == u"." ? "" : narrow(directory) + "\\";
        for (const auto& [name, file] : files)
            if (name.rfind(prefix, 0) == 0 && name.find('\\', prefix.size()) == std::string::npos)
                names.push_back(ascii(name.substr(prefix.size())));
        return names;
    }
    bool remove(const Text& path) override {
        removed.push_back(narrow(path));
        return files.erase(narrow(path)) == 1;
    }
    Text fullPath(const Text& directory) override { return u"C:\\work\\" + directory; }
    int64_t now() override { return clock; }

    // Names of the files in the current directory, in name order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, file] : files) out.push_back(name);
        return out;
    }
    const std::string& content(const std::string& name) { return files.at(name)->content; }

    struct Open {
        std::string path;
        bool append;
    };
    std::map<std::string, std::shared_ptr<FakeFile>> files;
    std::vector<Open> opens;
    std::vector<std::string> removed;
    std::set<std::string> refuseOpen;
    bool refuseAll = false;
    int64_t clock = 1797500830000;  // 2026-12-17 09:47:10 UTC
};

}  // namespace kelvane::testing
