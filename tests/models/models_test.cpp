/*
 * Checks the offer and region JSON codecs. Encoding then decoding gives back equal values, and the
 * encoder writes every key in declared order. The decoders match keys regardless of case and skip
 * unknown keys, and malformed text fails. Fsn1 and SampleOffer build fixed values that the tests
 * copy and alter. The counted path, CountOffers and then DecodeOffersInto on a vector of that
 * length, must give the same answers as DecodeOffers. DecodeOfferPrices must read the same SKUs
 * and prices that the full decoder reads.
 */
#include "models/models.h"

#include <gtest/gtest.h>

#include "models/offer_lists.h"
#include "models/offer_prices.h"

namespace skerrymoor::models {
namespace {

Region Fsn1() {
  return Region{.ID = "fsn1",
                .Cloud = "hetzner",
                .Name = "Falkenstein",
                .GeoCity = "Falkenstein",
                .Latitude = 50.47,
                .Longitude = 12.37};
}

Offer SampleOffer() {
  return Offer{.Cloud = "hetzner",
               .Region = Fsn1(),
               .ProviderSKU = "cx22",
               .VCPU = 2,
               .GPU = 0,
               .Arch = "x86",
               .Perf = "shared",
               .RAMGb = 4,
               .DiskType = "ssd",
               .DiskGb = 40,
               .PricePerHour = 0.0071,
               .SpotPricePerHour = 0};
}

TEST(ProvisioningIDTest, PrefixesName) { EXPECT_EQ(ProvisioningID("web"), "provisioning-web"); }

TEST(OffersJSONTest, RoundTripKeepsEveryFieldIncludingZeroSpot) {
  std::vector<Offer> offers{SampleOffer(), SampleOffer()};
  offers[1].ProviderSKU = "cax11";
  offers[1].Arch = "arm";
  offers[1].VCPU = -3;  // signed on purpose
  // The second offer differs in three fields, one of them a negative VCPU, so a decoder that mixed
  // up elements or lost the sign would fail the equality.
  auto decoded = DecodeOffers(EncodeOffers(offers));
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, offers);
}

TEST(OffersJSONTest, WritesEveryKeyInDeclaredOrderEvenWhenEmpty) {
  // A default Offer shows the written shape: VCPU and GPU come out as 0 while the floating fields
  // come out as 0.0, and the nested Region is written in full.
  std::string json = EncodeOffers({Offer{}});
  EXPECT_EQ(json,
            R"([{"Cloud":"","Region":{"ID":"","Cloud":"","Name":"","GeoCity":"","Latitude":0.0,)"
            R"("Longitude":0.0},"ProviderSKU":"","VCPU":0,"GPU":0,"Arch":"","Perf":"","RAMGb":0.0,)"
            R"("DiskType":"","DiskGb":0.0,"PricePerHour":0.0,"SpotPricePerHour":0.0}])");
  // An empty list is written as [] and not as null, though null is accepted when decoding.
  EXPECT_EQ(EncodeOffers({}), "[]");
  EXPECT_EQ(EncodeRegions({}), "[]");
}

TEST(OffersJSONTest, ReadsKeysWithoutRegardToCaseAndIgnoresUnknownKeys) {
  // Keys here differ from the declared ones only in case, and the region holds an unknown key
  // whose nested array and object must be skipped whole.
  auto decoded = DecodeOffers(
      R"([{"cloud":"azure","region":{"id":"eastus","CLOUD":"azure","name":"East US",
           "extra":[1,{"a":2}]},"providersku":"Standard_B1s","vcpu":1,"RamGB":1,
           "priceperhour":0.0104,"spotPricePerHour":0.002,"Unknown":"x","gpu":null}])");
  ASSERT_TRUE(decoded) << decoded.error().Message();
  ASSERT_EQ(decoded->size(), 1u);
  const Offer& o = (*decoded)[0];
  EXPECT_EQ(o.Cloud, "azure");
  EXPECT_EQ(o.Region.ID, "eastus");
  EXPECT_EQ(o.Region.Cloud, "azure");
  EXPECT_EQ(o.Region.Name, "East US");
  EXPECT_EQ(o.ProviderSKU, "Standard_B1s");
  EXPECT_EQ(o.VCPU, 1);
  EXPECT_EQ(o.RAMGb, 1.0);
  EXPECT_DOUBLE_EQ(o.PricePerHour, 0.0104);
  EXPECT_DOUBLE_EQ(o.SpotPricePerHour, 0.002);
  // A null value leaves the field at zero instead of failing.
  EXPECT_EQ(o.GPU, 0);
}

TEST(OffersJSONTest, RejectsBrokenInput) {
  // In order: empty text, an unclosed object, a string and then a fraction where an integer goes,
  // an object instead of an array, a bare number as an element, text after the array, and a number
  // where a string goes.
  for (std::string_view bad : {"", "{", "[{\"VCPU\":\"two\"}]", "[{\"VCPU\":1.5}]", "{}", "[1]",
                               "[] x", "[{\"Cloud\":5}]"}) {
    EXPECT_FALSE(DecodeOffers(bad)) << bad;
  }
}

TEST(OffersJSONTest, PricesAloneReadTheSameSKUsAndPrices) {
  std::vector<Offer> offers{SampleOffer(), SampleOffer()};
  offers[1].ProviderSKU = "cax11";
  offers[1].PricePerHour = 0;
  // The second offer has a zero price, and it must still give an entry and not be dropped.
  auto prices = DecodeOfferPrices(EncodeOffers(offers));
  ASSERT_TRUE(prices) << prices.error().Message();
  EXPECT_EQ(*prices, (std::vector<OfferPrice>{{offers[0].ProviderSKU, offers[0].PricePerHour,
                                               offers[0].VCPU, offers[0].RAMGb},
                                              {"cax11", 0, offers[1].VCPU, offers[1].RAMGb}}));
  auto anyCase =
      DecodeOfferPrices(R"([{"providersku":"x","PRICEPERHOUR":0.5,"Region":{"a":[1]}}])");
  ASSERT_TRUE(anyCase) << anyCase.error().Message();
  // Fields missing from the input keep the OfferPrice defaults. The malformed Region is skipped,
  // so this decoder does not check fields it does not read.
  EXPECT_EQ(*anyCase, (std::vector<OfferPrice>{{"x", 0.5}}));
  auto none = DecodeOfferPrices("null");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  for (std::string_view bad :
       {"", "{", "{}", "[1]", "[] x", "[{\"PricePerHour\":\"x\"}]", "[{\"ProviderSKU\":5}]"}) {
    EXPECT_FALSE(DecodeOfferPrices(bad)) << bad;
  }
}

// Counting a list, then decoding it into an array of that length, answers as
// decoding it at once does, for good lists and bad ones.
TEST(OffersJSONTest, CountedListsDecodeIntoTheirPartAsDecodeOffersDoes) {
  Offer other = SampleOffer();
  other.ProviderSKU = "cax11";
  other.Arch = "arm";
  const std::string good = EncodeOffers({SampleOffer(), other});
  for (
      std::string_view json :
      {std::string_view(good), std::string_view("null"), std::string_view("[]"),
       std::string_view(R"([{"cloud":"azure","region":{"id":"eastus"},"vcpu":1,"x":[2]}])"),
       std::string_view(""), std::string_view("{"), std::string_view("{}"), std::string_view("[1]"),
       std::string_view("[] x"), std::string_view(R"([{"VCPU":"two"}])"),
       std::string_view(R"([{"Cloud":5}])"),
       // Malformed so that counting and reading the elements disagree (found by fuzzing).
       std::string_view(
           R"([{"Cloud":"aws","RegigKU":"tn":{"ID":"us-east-1","Name":"N. Virginia","GeoCity:""Ashburn""Cloud":"aws"},"ProviderSKU":"t3.micro","VCPU":2,"GPU":0,"rc-e":0.021811},"erch":"x86_64","PerfHour":0.003}])")}) {
    SCOPED_TRACE(json);
    auto whole = DecodeOffers(json);
    auto count = CountOffers(json);
    // A failed count must go with a failed decode, so no count is ever given for text that
    // DecodeOffers rejects.
    if (!count) {
      EXPECT_FALSE(whole);
      continue;
    }
    std::vector<Offer> parts(*count);
    auto decoded = DecodeOffersInto(json, parts);
    // Counting can succeed on text whose elements are still bad, so it is the decode results that
    // must agree with DecodeOffers.
    ASSERT_EQ(decoded.has_value(), whole.has_value());
    if (whole) {
      EXPECT_EQ(parts, *whole);
    }
  }
  // good holds two offers, so a target of three or one must fail instead of leaving elements
  // unfilled or dropping input.
  std::vector<Offer> tooMany(3);
  EXPECT_FALSE(DecodeOffersInto(good, tooMany));
  std::vector<Offer> tooFew(1);
  EXPECT_FALSE(DecodeOffersInto(good, tooFew));
}

TEST(OffersJSONTest, NullIsAnEmptyList) {
  auto decoded = DecodeOffers("null");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->empty());
}

TEST(RegionsJSONTest, RoundTripAndEscapes) {
  std::vector<Region> regions{Fsn1(),
                              Region{.ID = "x\"y\\z\n", .Cloud = "vultr", .Name = "Zürich"}};
  auto decoded = DecodeRegions(EncodeRegions(regions));
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, regions);
  EXPECT_EQ(EncodeRegions({Fsn1()}),
            R"([{"ID":"fsn1","Cloud":"hetzner","Name":"Falkenstein","GeoCity":"Falkenstein",)"
            R"("Latitude":50.47,"Longitude":12.37}])");
}

TEST(RegionsJSONTest, InvalidUTF8IsReplacedNotFatal) {
  // The literal is split so that the b is not read as part of the hex escape. The ID holds a
  // single byte that is not valid UTF-8.
  std::vector<Region> regions{Region{.ID = std::string("a\xff"
                                                       "b")}};
  std::string json = EncodeRegions(regions);
  auto decoded = DecodeRegions(json);
  // Encoding does not fail on that byte. The decoded ID has it replaced by a fixed three-byte
  // sequence, and the bytes on either side are kept.
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0].ID,
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace skerrymoor::models
