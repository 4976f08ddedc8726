// Makes the data files delivered with the program in a data folder:
//   make_data <violations.txt> <data folder>
// The violation catalogue is written anew from the readable source; the
// vehicle list is made only when the folder has none yet, so a user's
// vehicles survive a rebuild.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/data_files.h"
#include "db/db_error.h"
#include "db/db_manager.h"
#include "platform/file.h"
#include "platform/system.h"

namespace {

// Fills a new catalogue table with one text column from the parsed source lines, and lays out an
// empty vehicle table from a list of column names. The source is read and checked to its end
// before a table is touched, so a rejected line stops the run while the old catalogue is still in
// place. A failed database call returns through Fail, which prints the last database error and
// gives exit code 1.
字段信息 TextField(const char* name, int32_t length) {
    字段信息 f;
    f.HasName = true;
    f.Name = name;
    f.Type = FieldText;
    f.Length = length;
    return f;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "make_data: %s: %s\n", what.c_str(), plat::GbkToUtf8Lossy(DbErrorText(DbLastError())).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_data <violations.txt> <data folder>\n");
        return 2;
    }
    const std::string folder = plat::Utf8ToGbk(argv[2]);
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "make_data: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> items;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t bar = line.find('|');
        if (bar == std::string::npos) {
            std::fprintf(stderr, "make_data: %s:%d: no '|'\n", argv[1], lineNo);
            return 1;
        }
        const int points = std::stoi(line.substr(0, bar));
        char prefix[8];
        // Pads the points to three characters on the right: 3 gives "3  " and 12 gives "12 ". The
        // offence text therefore starts at the fourth byte of every item.
        std::snprintf(prefix, sizeof prefix, "%-3d", points);
        std::string item = std::string(prefix, 3) + plat::Utf8ToGbk(line.substr(bar + 1));
        // The length counts GBK bytes after the conversion, prefix included, and must stay below
        // the field length.
        if (points < 0 || points > 12 || int32_t(item.size()) >= kCatalogueFieldLength) {
            std::fprintf(stderr, "make_data: %s:%d: bad points or offence too long\n", argv[1], lineNo);
            return 1;
        }
        items.push_back(std::move(item));
    }

    const std::string catalogue = folder + plat::kPathSeparator + kCatalogueFile;
    if (!DbCreate(catalogue, {TextField(kCatalogueFieldName, kCatalogueFieldLength)})) return Fail("catalogue");
    if (!DbOpen({catalogue, "weizhangfl"})) return Fail("catalogue");
    for (const std::string& item : items) {
        // Each item gets its own record, and the write to field 1 follows at once because it
        // relies on the blank just appended.
        if (!DbAppendBlank() || !DbWriteField(1, item)) return Fail("catalogue");
    }
    DbClose("weizhangfl");

    const std::string vehicles = folder + plat::kPathSeparator + kVehicleListFile;
    if (!plat::FileExists(vehicles)) {
        std::vector<字段信息> layout;
        for (const char* name : kVehicleListFieldNames) layout.push_back(TextField(name, kVehicleListFieldLength));
        if (!DbCreate(vehicles, layout)) return Fail("vehicle list");
    }
    return 0;
}
