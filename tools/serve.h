// --serve: the page of --html and a stream of its updates over HTTP, from
// Boost.Beast on one I/O thread. GET only: "/" is the page (with the latest
// data in it), "/events" a stream of Server-Sent Events, one "profile" event
// per update (its data the page's data), the latest sent at once on
// connecting. Anything else is refused: another method 405, another path
// 404, headers over 8 KiB 431, a GET with a body 413; on a loopback address
// a request naming another host than this machine's 403; a request must
// arrive within 10 s of the connection or of the previous response (so idle
// and slow connections close), a connection serves at most 100 requests, at
// most 512 connections are open at once (more are closed as accepted), 256
// of them streams (more get 503). A stream that cannot take an update within
// 30 s is closed; one that is behind gets only the latest update, so a slow
// browser costs no more than one update of memory.
#ifndef VOLPROFILE_TOOLS_SERVE_H
#define VOLPROFILE_TOOLS_SERVE_H

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "options.h"

namespace vpcli {

// The address cannot be listened on; the message names it.
class ServeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PageServer {
 public:
  // Listens on the address and serves from a thread of its own until
  // destroyed; the page is empty until the first Publish. refresh: the
  // shortest time between two updates sent to the streams.
  PageServer(const ServeAddress& address, std::chrono::milliseconds refresh);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The address as listened on, with the port chosen for port 0
  // ("http://127.0.0.1:8080/"), and whether it is a loopback address.
  std::string url() const;
  bool loopback() const;

  // data (from HtmlData) becomes the page's, and goes to every stream: at
  // once, or when refresh has passed since the last update sent, then only
  // the latest data published by that time.
  void Publish(std::string data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vpcli

#endif  // VOLPROFILE_TOOLS_SERVE_H
