#pragma once
// The check's findings, one line each as they are made: "ok: ...", "warning: ...",
// "error: ...". An error is something that would hurt a player; a warning costs them
// something lesser (a download that cannot be resumed).

#include <ostream>
#include <string>

namespace mossgate::publish {

class Report {
  public:
    explicit Report(std::ostream& out) : out_(out) {}

    void ok(const std::string& text) { line("ok", text); }
    void warning(const std::string& text) { line("warning", text); }
    void error(const std::string& text) {
        line("error", text);
        failed_ = true;
    }
    bool failed() const { return failed_; }

  private:
    void line(const char* level, const std::string& text) {
        out_ << level << ": " << text << "\n" << std::flush;
    }

    std::ostream& out_;
    bool failed_ = false;
};

}  // namespace mossgate::publish
