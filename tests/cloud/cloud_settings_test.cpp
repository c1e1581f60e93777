/*
 * Checks which cloud settings the program ends up with: the built-in ones equal the deployment
 * constants, and the application's follow three environment variables only when compiled with
 * VEXUL_TEST_BUILD. The variable tests set the environment first, read the settings, and then
 * compare in the branch that matches the build. The environment belongs to the whole process, so
 * the fixture clears the variables after each test.
 */
#include "cloud/cloud_settings.h"

#include "config/deployment_settings.h"
#include "fakes/fake_cloud.h"
#include "fakes/test_ca.h"

#include <gtest/gtest.h>
#include "common/temp_dir.h"

#include <cstdlib>

namespace vexul::cloud_settings {
namespace {

TEST(CloudSettings, TheBuiltInSettingsAreTheDeploymentOnesWithTheSystemTrustStore) {
  CloudSettings built_in = built_in_cloud_settings();
  EXPECT_EQ(built_in.base_url, deployment::cloud_base_url);
  EXPECT_EQ(built_in.publishable_key, deployment::cloud_publishable_key);
  EXPECT_FALSE(built_in.trusted_ca_pem.has_value());
  EXPECT_TRUE(built_in.base_url.starts_with("https://"));
}

// The variables stand for an end-to-end run that aims the executable at a fake started first.
class TestBuildVariables : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, and unsetting a name that was not set does no harm.
  void TearDown() override {
    for (const char* name : {"VEXUL_TEST_CLOUD_URL", "VEXUL_TEST_CLOUD_CA", "VEXUL_TEST_CLOUD_KEY"}) ::unsetenv(name);
  }
};

TEST_F(TestBuildVariables, AreReadOnlyByATestBuild) {
  vexul::testing::TempDir dir;
  vexul::testing::TestCertificateAuthority ca;
  ca.write_ca_file(dir / "ca.pem");
  ::setenv("VEXUL_TEST_CLOUD_URL", "https://127.0.0.1:44321", 1);
  ::setenv("VEXUL_TEST_CLOUD_CA", (dir / "ca.pem").c_str(), 1);
  ::setenv("VEXUL_TEST_CLOUD_KEY", "sb_publishable_chave_de_teste", 1);
  CloudSettings settings = application_cloud_settings();
#ifdef VEXUL_TEST_BUILD
  EXPECT_EQ(settings.base_url, "https://127.0.0.1:44321");
  EXPECT_EQ(settings.publishable_key, "sb_publishable_chave_de_teste");
  EXPECT_EQ(settings.trusted_ca_pem, ca.ca_pem());

  ::setenv("VEXUL_TEST_CLOUD_CA", (dir / "missing.pem").c_str(), 1);
  // An unreadable authority file gives a set optional, not an empty one, so the settings do not
  // slip back to the system trust store.
  EXPECT_EQ(application_cloud_settings().trusted_ca_pem, std::string());  // trusts nothing

  ::unsetenv("VEXUL_TEST_CLOUD_URL");
  // The key and authority variables are still set here; without the URL variable the address is
  // the deployment one.
  EXPECT_EQ(application_cloud_settings().base_url, deployment::cloud_base_url);
#else
  EXPECT_EQ(settings.base_url, deployment::cloud_base_url);
  EXPECT_FALSE(settings.trusted_ca_pem.has_value());
#endif
}

TEST_F(TestBuildVariables, TheFakesVariablesGiveItsOwnSettings) {
  vexul::testing::TempDir dir;
  vexul::testing::FakeCloud cloud;
  // Taking names and values from the fake checks that they match what the application reads.
  for (const auto& [name, value] : cloud.process_environment(dir / "cloud-ca.pem"))
    ::setenv(name.c_str(), value->c_str(), 1);
  CloudSettings settings = application_cloud_settings();
#ifdef VEXUL_TEST_BUILD
  EXPECT_EQ(settings.base_url, cloud.settings().base_url);
  EXPECT_EQ(settings.publishable_key, cloud.settings().publishable_key);
  EXPECT_EQ(settings.trusted_ca_pem, cloud.settings().trusted_ca_pem);
#else
  EXPECT_EQ(settings.base_url, deployment::cloud_base_url);
  EXPECT_FALSE(settings.trusted_ca_pem.has_value());
#endif
}

}  // namespace
}  // namespace vexul::cloud_settings
