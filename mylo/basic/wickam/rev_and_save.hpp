// RevAndSaveServer: a TCP message server that stores every frame it
// receives as a capture and answers with the request itself.
//
// A request is a frame dictionary: 'rgb' (height x width x 3, red-green-blue)
// and/or 'depth' (height x width raw depth), optionally 'bg_rgb' and
// 'bg_depth'; other keys are ignored. The frame is written with
// BasIm::save_rgbd under the configuration's root_dir:
//   <root_dir>/cam_data/<MMDD>/image/<time string>.png   (blue-green-red)
//   <root_dir>/cam_data/<MMDD>/depth/<time string>.png   (depth as received)
// Frames saved at the same moment by several connections get distinct names.
// A request without either image, a configuration without root_dir, or a
// write that fails ends the exchange without a reply (the connection is
// closed), and the server goes on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mylo/basic/ostrel/basim.hpp"
#include "mylo/basic/wickam/server.hpp"
#include "mylo/utils/tramble/config/cfg.hpp"
#include "mylo/utils/tramble/values/export.hpp"

namespace mylo::wickam {

// Constructor arguments by name: RevAndSaveServer({.cfg_path = "save.cfg", .port = 9000}).
struct RevAndSaveArgs {
  std::shared_ptr<tramble::CFG> args = nullptr;        // flat configuration holding root_dir
  std::optional<std::string> cfg_path = std::nullopt;  // given: replaces args (empty when no file)
  std::string host = "127.0.0.1";
  int port = 8888;
};

class MYLO_API RevAndSaveServer : public ServerThread, public ostrel::BasIm {
 public:
  // Takes the configuration (the file at cfg_path when one is given), then
  // makes and binds the listening socket as ServerThread does. The
  // configuration is only read afterwards.
  explicit RevAndSaveServer(const RevAndSaveArgs& a = {});
  // Ends the connections still served before the members go.
  ~RevAndSaveServer() override;

  // Rebuilds the request's frame (arrays as image views), saves it and
  // returns the request unchanged.
  Value process_received_data(ClientConnection& connection) override;
};

}  // namespace mylo::wickam
