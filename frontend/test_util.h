// Helpers shared by the front end's tests: platform path forms, files, Unix
// links under Wine, environment variables for one test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/util.h"

// A path written with '\' in the platform's form.
std::string P(std::string_view s);

void put_file(const std::string& path, std::string_view text);
void put_size(const std::string& path, size_t bytes);

// Makes a link to a folder as users make them: ln -s on the Unix side (Wine
// makes none itself). False when none could be made.
bool make_dir_link(const std::string& target, const std::string& link);
void drop_link(const std::string& link);
// The Unix path of a path as the program sees it (under Wine through its
// own mapping of drives), else the path unchanged.
std::string unix_path_of(const std::string& path);

// A digest of a folder tree: every relative path, kind and file content.
std::string tree_digest(const std::string& dir);

// Sets (a value) or removes an environment variable for one scope.
struct scoped_env {
    std::string name;
    std::optional<std::string> old;
    scoped_env(std::string n, const std::optional<std::string>& value);
    ~scoped_env();
};
