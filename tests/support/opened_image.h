// An image opened as the main window opens it: the engine object is made
// for the file and becomes the current one (CurrentApi, through which the
// engine reaches its host while it reads) before Open, and stays current
// until the test lets go of it.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "ext_api.h"

namespace ql {

class OpenedImage {
 public:
  OpenedImage() = default;
  // What the opening throws passes through, with nothing left current.
  explicit OpenedImage(const std::string& FileName) {
    try {
      Open(FileName);
    } catch (...) {
      Close();
      throw;
    }
  }
  ~OpenedImage() { Close(); }
  OpenedImage(const OpenedImage&) = delete;
  OpenedImage& operator=(const OpenedImage&) = delete;

  // Opens FileName in place of the image held before; false when nothing in
  // it was recognised. What the opening throws passes through; the engine
  // object stays current, as after a failed Open, until Close.
  bool Open(const std::string& FileName) {
    auto fresh = std::make_unique<TQLApi>(FileName);
    Close();
    api_ = std::move(fresh);
    CurrentApi = api_.get();
    return api_->Open();
  }
  // As Open, but an error that ends the opening is kept in Error (the window
  // shows it in a box) instead of thrown; so is one from making the object.
  bool TryOpen(const std::string& FileName) {
    Error.clear();
    try {
      return Open(FileName);
    } catch (const std::exception& e) {
      Error = e.what();
      return false;
    }
  }
  void Close() {
    if (CurrentApi == api_.get()) CurrentApi = nullptr;
    api_.reset();
  }

  explicit operator bool() const { return api_ != nullptr; }
  TQLApi* get() const { return api_.get(); }
  TQLApi* operator->() const { return api_.get(); }
  TQLApi& operator*() const { return *api_; }

  std::string Error;  // set by TryOpen

 private:
  std::unique_ptr<TQLApi> api_;
};

}  // namespace ql
