// Creating a database: the main file with its header and field descriptors,
// and a memo file beside it when a byte-set or memo field is declared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DbFieldDescription {
    std::string Name;   // an empty name ends the list
    int32_t Type = 0;
    int32_t Length = 0;  // for text fields only
};

int32_t DbCreateFiles(const std::string& name, int32_t count, const std::vector<DbFieldDescription>& fields);
