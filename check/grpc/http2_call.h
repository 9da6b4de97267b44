// One request on an HTTP/2 connection of its own, on nghttp2. It takes and gives bytes, and does no I/O.
#pragma once

#include <nghttp2/nghttp2.h>

#include "base/c_handle.h"
#include "check/frame/http_head.h"
#include "check/grpc/health.h"

namespace glanth::grpc {

class Http2Call {
 public:
  Http2Call(std::vector<HeaderField> head, std::string body);
  Http2Call(const Http2Call&) = delete;
  Http2Call& operator=(const Http2Call&) = delete;

  // What is to be sent now. A protocol error of the server's ends the call only when this is asked.
  std::string take_output();

  void receive(std::string_view bytes);
  void end_of_input();

  // The whole reply or what went wrong, once the call has ended.
  const std::optional<Result<GrpcReply>>& outcome() const { return outcome_; }

 private:
  struct Callbacks;

  void on_field(std::string_view name, std::string_view value);
  void on_frame_received(const nghttp2_frame& frame);
  void on_frame_sent(const nghttp2_frame& frame);
  void end(Result<GrpcReply> outcome);

  std::string unsent_body_;
  GrpcReply reply_;
  bool has_final_head_ = false;
  std::optional<std::string> goaway_;
  std::optional<Result<GrpcReply>> outcome_;
  CHandle<nghttp2_session, nghttp2_session_del> session_;
};

}  // namespace glanth::grpc
