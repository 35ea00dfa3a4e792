// The quality engineer's inspection report drawn from its figures
// (report_stats.h): one HTML page with inline SVG charts, readable on screen
// and on paper, and the pictures it embeds and links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/probe/report_stats.h"

// Where the report finds the pictures and how it links them.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // A data: URI of a small copy; empty when the picture is missing or unreadable.
    virtual std::string thumbnail(const std::string& picture) = 0;
    // The link from the report to the full picture ('/' separated, escaped
    // for a URL); empty when the file is not there.
    virtual std::string link(const std::string& picture) = 0;
};

// Pictures of a records folder, linked relative to the report file.
class FolderPictures : public PictureSource {
public:
    FolderPictures(const std::string& folder, const std::string& reportPath);
    std::string thumbnail(const std::string& picture) override;
    std::string link(const std::string& picture) override;

private:
    bool resolve(const std::string& picture, std::string& path);
    std::string folder_;
    std::string reportFolder_;
};

// A picture name from a record as the parts of a path below the folder;
// false for an absolute name, a drive, "." or "..": a record never points
// outside its folder.
bool pictureParts(const std::string& picture, std::vector<std::string>& parts);

// Text for HTML: & < > " ' escaped; control characters shown as '?'.
std::string htmlEscape(const std::string& text);

// Bytes of a URL path: everything but unreserved characters and '/' as %XX.
std::string urlEscape(const std::string& path);

std::string base64(const std::string& bytes);

// "—" when not valid, else two decimals.
std::string capabilityText(bool valid, double value);

// Who made the report, where from and when: shown in its header.
struct ReportOrigin {
    std::string folder;   // the records folder as given
    std::string created;  // local time, "YYYY-MM-DD HH:MM"
    std::string version;  // of quorlin-probe
};

std::string reportHtml(const ReportData& data, const ScanCounts& counts, PictureSource& pictures,
                       const ReportOrigin& origin = ReportOrigin());
