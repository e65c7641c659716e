// The service helper starts the real binary and reads its console.
#include <gtest/gtest.h>

#include "support/service_process.h"

TEST(ServiceProcess, StartsTheBinaryAndReadsItsOutput) {
  ServiceProcess service;
  EXPECT_NE(service.WaitForOutput("Morvela Tamsel").find("v0.5/R82"), std::string::npos);
}
