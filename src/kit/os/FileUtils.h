// The run-time library's file helpers, through the current kit::os::Env.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/os/CurrentEnv.h"
#include "kit/os/FileStamp.h"

namespace kit {

class StringList;

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
// As ForceDirectories, but every folder it makes is writable by its group, so the users of a
// workstation who share a group (and a folder with the set-group-id bit, whose group new folders
// inherit) can all create files in it whatever their umask.
bool ForceSharedDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& old_name, const std::string& new_name);
int64_t FileSizeOf(const std::string& path);
std::string ExecutablePath();
std::string GetCurrentDir();

// Raises EFOpenError "Cannot open file "<path>". <system text>".
std::string ReadTextFile(const std::string& path);
// Raises EFCreateError "Cannot create file "<path>". <system text>".
// A file it creates is writable by its group when `group_writable` (files the users of a
// workstation share); an existing file keeps its owner and mode.
void WriteTextFile(const std::string& path, std::string_view text, bool group_writable = false);

// A list's lines as a text file, and back (the class library's LoadFromFile / SaveToFile).
void LoadFromFile(StringList& list, const std::string& path);
void SaveToFile(const StringList& list, const std::string& path);

}  // namespace kit
