// A drive tree in a temporary directory: rom://, ram://, tmp:// and cache:// each rooted in a
// directory of their own, the File module started, and error recording on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "device/device_tls.h"
#include "file/file.h"

namespace tov::file::test {

class DriveTree : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        char pattern[] = "/tmp/tov-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char *drive : {"rom", "ram", "tmp", "cache"})
            std::filesystem::create_directory(root + "/" + drive);
        ASSERT_EQ(tovConfigInit(), 0);
        ASSERT_EQ(tovFileInit(), 0);
        for (const char *drive : {"rom", "ram", "tmp", "cache"})
            tovFileSetDrivePrefix((std::string(drive) + "://").c_str(),
                                  (root + "/" + drive).c_str());
        tovFileGetError();
    }

    void TearDown() override {
        tovFileTerminate();
        tovConfigTerminate();
        std::filesystem::remove_all(root);
        tovDeviceTermTLS();
    }

    // The native path of a drive's file: native("rom", "data/a.txt").
    std::string native(const std::string &drive, const std::string &path = "") const {
        return path.empty() ? root + "/" + drive : root + "/" + drive + "/" + path;
    }

    void put(const std::string &drive, const std::string &path, const std::string &bytes) {
        std::filesystem::path file = native(drive, path);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    std::string contents(const std::string &drive, const std::string &path) const {
        std::ifstream in(native(drive, path), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    bool exists(const std::string &drive, const std::string &path) const {
        return std::filesystem::exists(native(drive, path));
    }

    // Settings of group TOV, as the configuration files would give them.
    static void setting(const char *key, const std::string &value) {
        ASSERT_EQ(tovConfigSetString("TOV", key, value.c_str(), 1), 0);
    }
    static void clearSettings() {
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
    }

    // The File error and its priority, cleared by reading.
    static int32_t error() { return tovFileGetError(); }
    static int32_t priority() {
        return tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_FILE].priority;
    }

    // Reads what is left of an open file.
    static std::string readAll(tovFile *file) {
        std::string bytes;
        char chunk[64];
        while (uint32_t n = tovFileRead(chunk, 1, sizeof chunk, file))
            bytes.append(chunk, n);
        return bytes;
    }
};

// The callback record of a game file system made of a type's static functions; a writable one
// also has its write, and its delete where the type has one.
template <typename T> tovFileUserFS userFileSystem(bool writable) {
    tovFileUserFS callbacks{};
    callbacks.open = T::open;
    callbacks.read = T::read;
    callbacks.reserved2 = T::reserved;
    callbacks.seek = T::seek;
    callbacks.tell = T::tell;
    callbacks.close = T::close;
    callbacks.listOpen = T::listOpen;
    callbacks.listNext = T::listNext;
    callbacks.listClose = T::listClose;
    if (writable) {
        callbacks.write = T::write;
        if constexpr (requires { T::remove; })
            callbacks.remove = T::remove;
    }
    return callbacks;
}

} // namespace tov::file::test
