// --analysis on the command line: the analysis window opens beside the main window; it needs the
// window, so it does not go with --measure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace {

cli::Options ParsedWith(const QStringList& rest) {
  return cli::Parse(QStringList{QStringLiteral("vokamir")} + rest, QString());
}

TEST(AnalysisOption, OpensTheAnalysisWindowBesideTheMainOne) {
  const cli::Options plain = ParsedWith({});
  EXPECT_FALSE(plain.analysis);
  const cli::Options options = ParsedWith({"--analysis", "--device", "mic"});
  EXPECT_EQ(options.action, cli::Action::Run);
  EXPECT_TRUE(options.analysis);
  EXPECT_EQ(options.device, "mic");
  EXPECT_TRUE(ParsedWith({"-analysis"}).analysis);  // single-dash words work for every option
}

TEST(AnalysisOption, IsRefusedWithMeasureAndNamedInTheHelp) {
  const cli::Options options = ParsedWith({"--measure", "--analysis"});
  EXPECT_EQ(options.action, cli::Action::Refuse);
  EXPECT_EQ(options.error, "'--analysis' opens a window; --measure shows none");
  EXPECT_THAT(cli::HelpText().toStdString(), testing::HasSubstr("--analysis"));
  EXPECT_THAT(cli::UsageLine().toStdString(), testing::HasSubstr("[--analysis]"));
}

}  // namespace
