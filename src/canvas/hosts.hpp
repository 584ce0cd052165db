#pragma once
// The hosts the Canvas client may talk to. The institution's own Canvas host
// lives with the other institution constants; these are the rest.
#include "core/institution.hpp"

namespace tessel::canvas {

// Any sub-domain of the institution's domain (not the bare domain itself).
inline constexpr const char* INSTITUTION_DOMAIN = institution::DOMAIN;
// Canvas as hosted by its vendor: <school>.instructure.com.
inline constexpr const char* VENDOR_DOMAIN = "instructure.com";

// Where Canvas sends file downloads: the vendor's user-content and
// file-gateway domains, the object store and the content network.
inline constexpr const char* USER_CONTENT_DOMAIN = "canvas-user-content.com";
inline constexpr const char* FILE_GATEWAY_DOMAIN = "inscloudgate.net";
inline constexpr const char* OBJECT_STORAGE_DOMAIN = "s3.amazonaws.com";
inline constexpr const char* CDN_DOMAIN = "cloudfront.net";

}  // namespace tessel::canvas
