#pragma once
// The check's findings, one line each as they are made: "ok: ...", "warning: ...",
// "error: ...". An error is something that would hurt a player; a warning costs them
// something lesser (a download that cannot be resumed).

#include <ostream>
#include <sstream>
#include <string>

namespace mossgate::publish {

// A value in a finding, in quotes; an ETag brings its own.
inline std::string quoted_value(const std::string& value) {
    return value.starts_with('"') ? value : "\"" + value + "\"";
}

class Report {
  public:
    explicit Report(std::ostream& out) : out_(out) {}
    // Lines held back, for a check that runs beside another: pass_to prints them in order.
    Report() : out_(held_) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void ok(const std::string& text) { line("ok", text); }
    void warning(const std::string& text) { line("warning", text); }
    void error(const std::string& text) {
        line("error", text);
        failed_ = true;
    }
    bool failed() const { return failed_; }

    void pass_to(Report& later) const {
        later.out_ << held_.str() << std::flush;
        later.failed_ = later.failed_ || failed_;
    }

  private:
    void line(const char* level, const std::string& text) {
        out_ << level << ": " << text << "\n" << std::flush;
    }

    std::ostringstream held_;
    std::ostream& out_;
    bool failed_ = false;
};

}  // namespace mossgate::publish
