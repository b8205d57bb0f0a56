// Wire models of the further API-host operations (stores, async tasks,
// path lookup, previews, deltas, share links, user updates, image stories
// and groups). The system does not call them; they carry the fields those
// calls plainly need.
#pragma once

#include "client/models_drive.h"
#include "client/models_file.h"
#include "client/models_transfer.h"

// Request fields shared by many of these operations.
#define ORVO_DRIVE_PAGE_REQUEST_(F) \
  F(HeaderMap, Headers, "headers")  \
  ORVO_DRIVE_ID_FIELD(F)            \
  ORVO_PAGE_FIELDS(F)
// Fragment for operations that address one file in a drive. It is expanded at the head of the play
// URL, office preview, sprite and video preview requests, so a field added here reaches those four
// records. Callers follow it directly with their own F entries and no comma, because the entries
// are joined by plain juxtaposition. It stands outside the namespace without harm, as macros
// ignore namespaces; the names inside it are resolved where a record is finally expanded.
#define ORVO_DRIVE_FILE_REQUEST_(F) \
  F(HeaderMap, Headers, "headers")  \
  ORVO_DRIVE_ID_FIELD(F)            \
  ORVO_FILE_ID_FIELD(F)

namespace orvo::client {

// ---- stores, tokens, async tasks ----

#define ORVO_FIELDS_AdminListStoresRequest(F) F(HeaderMap, Headers, "headers")
// This request has the header map as its sole field, so there is no parameter to select or page
// the stores. The answer matches that: AdminListStoresResponse has items but no NextMarker. Its
// element type StoreFile, in spite of the name, describes a storage location through bucket,
// endpoint and base path, and has to be declared ahead of the response that lists it.
ORVO_RECORD(AdminListStoresRequest)

#define ORVO_FIELDS_StoreFile(F)                        \
  F(std::string, BasePath, "base_path")                 \
  F(std::string, Bucket, "bucket")                      \
  F(std::string, DomainPath, "domain_path")             \
  F(std::string, Endpoint, "endpoint")                  \
  F(std::string, InternalEndpoint, "internal_endpoint") \
  F(std::string, Location, "location")                  \
  F(std::string, Ownership, "ownership")                \
  F(std::string, Policy, "policy")                      \
  F(std::string, StoreId, "store_id")                   \
  F(std::string, Type, "type")
ORVO_RECORD(StoreFile)

#define ORVO_FIELDS_AdminListStoresResponse(F) F(RecList<StoreFile>, Items, "items")
ORVO_RECORD(AdminListStoresResponse)

#define ORVO_FIELDS_GetUserAccessTokenRequest(F)     \
  F(HeaderMap, Headers, "headers")                   \
  F(std::string, Role, "role")                       \
  F(std::string, UserId, "user_id", .require = true)
ORVO_RECORD(GetUserAccessTokenRequest)

#define ORVO_FIELDS_GetUserAccessTokenResponse(F)    \
  F(std::string, AccessToken, "access_token")        \
  F(std::string, DefaultDriveId, "default_drive_id") \
  F(std::string, ExpireTime, "expire_time")          \
  F(int64_t, ExpiresIn, "expires_in")                \
  F(std::string, RefreshToken, "refresh_token")      \
  F(std::string, Role, "role")                       \
  F(std::string, TokenType, "token_type")            \
  F(std::string, UserId, "user_id")
ORVO_RECORD(GetUserAccessTokenResponse)

#define ORVO_FIELDS_GetAsyncTaskInfoRequest(F)                  \
  F(HeaderMap, Headers, "headers")                              \
  F(std::string, AsyncTaskId, "async_task_id", .require = true)
ORVO_RECORD(GetAsyncTaskInfoRequest)

#define ORVO_FIELDS_GetAsyncTaskInfoResponse(F)   \
  F(std::string, AsyncTaskId, "async_task_id")    \
  F(int64_t, ConsumedProcess, "consumed_process") \
  F(int64_t, ErrCode, "err_code")                 \
  F(std::string, Message, "message")              \
  F(std::string, State, "state")                  \
  F(int64_t, TotalProcess, "total_process")       \
  F(std::string, Url, "url")
ORVO_RECORD(GetAsyncTaskInfoResponse)

#define ORVO_FIELDS_ListMyDrivesRequest(F) \
  F(HeaderMap, Headers, "headers")         \
  ORVO_PAGE_FIELDS(F)
ORVO_RECORD(ListMyDrivesRequest)
using ListMyDrivesResponse = ListDriveResponse;

// ---- file lookups, previews, listings ----

#define ORVO_FIELDS_GetFileByPathRequest(F)                                       \
  F(HeaderMap, Headers, "headers")                                                \
  ORVO_DRIVE_ID_FIELD(F)                                                          \
  F(std::string, Fields, "fields")                                                \
  F(std::string, FilePath, "file_path", .require = true)                          \
  F(int64_t, UrlExpireSec, "url_expire_sec", .maximum = "14400", .minimum = "10")
// FilePath is required here and takes the place that the file id has in GetFileRequest, while the
// answer is the same BaseFileResponse. UrlExpireSec has the bounds 10 and 14400, the upper one
// being four hours in seconds. The preview requests below use another key, "expire_sec", with a
// lower bound of 0, so a value of 5 lies within their range but outside this one. Do not merge the
// two fields.
ORVO_RECORD(GetFileByPathRequest)
using GetFileByPathResponse = BaseFileResponse;

// This operation gives a starting point for reading changes. The Cursor in its answer has the same
// type and key as the Cursor of ListFileDeltaRequest, so it can be copied across as it stands.
// Treat it as an opaque string: no pattern or length is stated for it in either record.
#define ORVO_FIELDS_GetLastCursorRequest(F) \
  F(HeaderMap, Headers, "headers")          \
  ORVO_DRIVE_ID_FIELD(F)
// The drive id entry comes from the shared macro, so its constraints are changed there for every
// record that uses it. ListTagsRequest has the same two entries but spells them out again; a field
// added to this list does not reach it.
ORVO_RECORD(GetLastCursorRequest)

#define ORVO_FIELDS_GetLastCursorResponse(F) F(std::string, Cursor, "cursor")
ORVO_RECORD(GetLastCursorResponse)

#define ORVO_FIELDS_GetMediaPlayUrlRequest(F) ORVO_DRIVE_FILE_REQUEST_(F)
ORVO_RECORD(GetMediaPlayUrlRequest)

#define ORVO_FIELDS_GetMediaPlayUrlResponse(F) F(std::string, Url, "url")
ORVO_RECORD(GetMediaPlayUrlResponse)

#define ORVO_FIELDS_GetOfficePreviewUrlRequest(F) \
  ORVO_DRIVE_FILE_REQUEST_(F)                     \
  F(std::string, AccessToken, "access_token")
ORVO_RECORD(GetOfficePreviewUrlRequest)

#define ORVO_FIELDS_GetOfficePreviewUrlResponse(F) \
  F(std::string, AccessToken, "access_token")      \
  F(std::string, PreviewUrl, "preview_url")
ORVO_RECORD(GetOfficePreviewUrlResponse)

#define ORVO_FIELDS_GetVideoPreviewSpriteUrlRequest(F)                    \
  ORVO_DRIVE_FILE_REQUEST_(F)                                             \
  F(int64_t, ExpireSec, "expire_sec", .maximum = "14400", .minimum = "0")
ORVO_RECORD(GetVideoPreviewSpriteUrlRequest)

#define ORVO_FIELDS_GetVideoPreviewSpriteUrlResponse(F) \
  F(int64_t, Col, "col")                                \
  F(int64_t, Count, "count")                            \
  F(int64_t, FrameCount, "frame_count")                 \
  F(int64_t, FrameHeight, "frame_height")               \
  F(int64_t, FrameWidth, "frame_width")                 \
  F(int64_t, Row, "row")                                \
  F(StrList, SpriteUrlList, "sprite_url_list")
ORVO_RECORD(GetVideoPreviewSpriteUrlResponse)

#define ORVO_FIELDS_GetVideoPreviewUrlRequest(F)                          \
  ORVO_DRIVE_FILE_REQUEST_(F)                                             \
  F(std::string, AudioTemplateId, "audio_template_id")                    \
  F(int64_t, ExpireSec, "expire_sec", .maximum = "14400", .minimum = "0") \
  F(std::string, TemplateId, "template_id")
ORVO_RECORD(GetVideoPreviewUrlRequest)

#define ORVO_FIELDS_GetVideoPreviewUrlResponse(F)                  \
  F(std::string, PreviewUrl, "preview_url")                        \
  F(RecList<VideoPreviewTranscode>, TemplateList, "template_list")
ORVO_RECORD(GetVideoPreviewUrlResponse)

#define ORVO_FIELDS_ListFileByAnonymousRequest(F)                                    \
  F(HeaderMap, Headers, "headers")                                                   \
  ORVO_PAGE_FIELDS(F)                                                                \
  F(std::string, ParentFileId, "parent_file_id", .require = true, .maxLength = "50", \
    .minLength = "4")                                                                \
  F(std::string, ShareId, "share_id", .require = true)
ORVO_RECORD(ListFileByAnonymousRequest)
using ListFileByAnonymousResponse = ListFileResponse;

// CustomIndexKey is the entry marked required in this list itself, and it is the same key that
// UpdateFileMetaRequest can carry for a file. Category, Starred, Status and Type are optional and
// can be left out of a listing by index key alone. The paging entries come from the shared macro,
// so this list states no limit range of its own.
#define ORVO_FIELDS_ListFileByCustomIndexKeyRequest(F)                \
  F(HeaderMap, Headers, "headers")                                    \
  F(std::string, Category, "category")                                \
  F(std::string, CustomIndexKey, "custom_index_key", .require = true) \
  ORVO_DRIVE_ID_FIELD(F)                                              \
  ORVO_PAGE_FIELDS(F)                                                 \
  F(std::string, OrderDirection, "order_direction")                   \
  F(bool, Starred, "starred")                                         \
  F(std::string, Status, "status")                                    \
  F(std::string, Type, "type")
// The answer is an alias of ListFileResponse, as it is for the anonymous listing, the metadata
// scan and the search in models_file.h. These names all denote one type, so one function can
// process any of these pages, but a field added for one operation shows up in the others.
ORVO_RECORD(ListFileByCustomIndexKeyRequest)
using ListFileByCustomIndexKeyResponse = ListFileResponse;

// Progress through the changes is kept in Cursor, not in the marker that the other file listings
// use. Cursor is not marked required. Limit is written out here with the bounds 1 and 100: 0 falls
// outside, although ListFileRequest has 0 as its minimum, and 500 falls outside too, although
// ListUploadedPartsRequest allows up to 1000. Check the range of the particular request before
// sharing a page size between calls.
#define ORVO_FIELDS_ListFileDeltaRequest(F)                    \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, Cursor, "cursor")                             \
  ORVO_DRIVE_ID_FIELD(F)                                       \
  F(int64_t, Limit, "limit", .maximum = "100", .minimum = "1")
// The answer returns a Cursor under the same key together with HasMore, so a reader passes the new
// Cursor into the next request and uses HasMore, not an empty Items list, to decide whether to go
// on. Each entry holds a whole BaseFileResponse plus its own FileId and Op beside it. The entry
// record nests the file record by value, which is why models_file.h must be included first and why
// FileDeltaResponse precedes the list.
ORVO_RECORD(ListFileDeltaRequest)

#define ORVO_FIELDS_FileDeltaResponse(F) \
  F(BaseFileResponse, File, "file")      \
  F(std::string, FileId, "file_id")      \
  F(std::string, Op, "op")
ORVO_RECORD(FileDeltaResponse)

#define ORVO_FIELDS_ListFileDeltaResponse(F)    \
  F(std::string, Cursor, "cursor")              \
  F(bool, HasMore, "has_more")                  \
  F(RecList<FileDeltaResponse>, Items, "items")
ORVO_RECORD(ListFileDeltaResponse)

#define ORVO_FIELDS_ListUploadedPartsRequest(F)                 \
  F(HeaderMap, Headers, "headers")                              \
  F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")      \
  ORVO_FILE_ID_FIELD(F)                                         \
  F(int64_t, Limit, "limit", .maximum = "1000", .minimum = "1") \
  F(int64_t, PartNumberMarker, "part_number_marker")            \
  F(std::string, UploadId, "upload_id", .require = true)
ORVO_RECORD(ListUploadedPartsRequest)

#define ORVO_FIELDS_ListUploadedPartsResponse(F)                  \
  F(std::string, FileId, "file_id")                               \
  F(std::string, NextPartNumberMarker, "next_part_number_marker") \
  F(std::string, UploadId, "upload_id")                           \
  F(RecList<UploadPartInfo>, UploadedParts, "uploaded_parts")
ORVO_RECORD(ListUploadedPartsResponse)

#define ORVO_FIELDS_ScanFileMetaRequest(F) \
  ORVO_DRIVE_PAGE_REQUEST_(F)              \
  F(std::string, Category, "category")
ORVO_RECORD(ScanFileMetaRequest)
using ScanFileMetaResponse = ListFileResponse;

// ---- share links ----

#define ORVO_FIELDS_CancelShareLinkRequest(F)          \
  F(HeaderMap, Headers, "headers")                     \
  F(std::string, ShareId, "share_id", .require = true)
// ShareId is the value found in ShareLinkResponse, whether it came from creating a link or from
// listing them. Cancelling has no response record: at the end of this header its model is declared
// with ORVO_HEADERS_MODEL, which names no body type, while the other operations name theirs. If
// the call ever has to return data, both a record and an ORVO_MODEL line are needed.
ORVO_RECORD(CancelShareLinkRequest)

#define ORVO_FIELDS_CreateShareLinkRequest(F)                     \
  F(HeaderMap, Headers, "headers")                                \
  F(std::string, Description, "description", .maxLength = "1024") \
  ORVO_DRIVE_ID_FIELD(F)                                          \
  F(std::string, Expiration, "expiration")                        \
  F(StrList, FileIdList, "file_id_list", .require = true)         \
  F(std::string, ShareName, "share_name")                         \
  F(std::string, SharePwd, "share_pwd")
ORVO_RECORD(CreateShareLinkRequest)

#define ORVO_FIELDS_ShareLinkResponse(F)     \
  F(std::string, CreatedAt, "created_at")    \
  F(std::string, Creator, "creator")         \
  F(std::string, Description, "description") \
  F(std::string, DriveId, "drive_id")        \
  F(std::string, Expiration, "expiration")   \
  F(StrList, FileIdList, "file_id_list")     \
  F(std::string, ShareId, "share_id")        \
  F(std::string, ShareName, "share_name")    \
  F(std::string, SharePwd, "share_pwd")      \
  F(std::string, Status, "status")           \
  F(std::string, UpdatedAt, "updated_at")
ORVO_RECORD(ShareLinkResponse)
using CreateShareLinkResponse = ShareLinkResponse;

// First step of opening a share from its message text. ShareMsg is required, and the answer is
// just a ShareId. That id is then required by GetShareTokenRequest, whose answer holds the
// ShareToken with its expiry, and by ListFileByAnonymousRequest, which lists the files under a
// parent folder of the share.
#define ORVO_FIELDS_GetShareIdRequest(F)                 \
  F(HeaderMap, Headers, "headers")                       \
  F(std::string, ShareMsg, "share_msg", .require = true)
// There is no password entry at this step; SharePwd belongs to GetShareTokenRequest, where it is
// optional because CreateShareLinkRequest also leaves it optional. A link made without a password
// therefore fits the same records. The token answer gives its expiry twice, as the string
// ExpireTime and as the integer ExpiresIn, so be sure which of the two a caller reads.
ORVO_RECORD(GetShareIdRequest)

#define ORVO_FIELDS_GetShareIdResponse(F) F(std::string, ShareId, "share_id")
ORVO_RECORD(GetShareIdResponse)

#define ORVO_FIELDS_GetShareTokenRequest(F)            \
  F(HeaderMap, Headers, "headers")                     \
  F(std::string, ShareId, "share_id", .require = true) \
  F(std::string, SharePwd, "share_pwd")
ORVO_RECORD(GetShareTokenRequest)

#define ORVO_FIELDS_GetShareTokenResponse(F) \
  F(std::string, ExpireTime, "expire_time")  \
  F(int64_t, ExpiresIn, "expires_in")        \
  F(std::string, ShareToken, "share_token")
ORVO_RECORD(GetShareTokenResponse)

#define ORVO_FIELDS_ListShareLinkRequest(F) \
  F(HeaderMap, Headers, "headers")          \
  F(std::string, Creator, "creator")        \
  ORVO_PAGE_FIELDS(F)
ORVO_RECORD(ListShareLinkRequest)

#define ORVO_FIELDS_ListShareLinkResponse(F)    \
  F(RecList<ShareLinkResponse>, Items, "items") \
  F(std::string, NextMarker, "next_marker")
ORVO_RECORD(ListShareLinkResponse)

// ---- users ----

// The fields of a new user, the user id naming the one to change.
#define ORVO_FIELDS_UpdateUserRequest(F) ORVO_FIELDS_CreateUserRequest(F)
ORVO_RECORD(UpdateUserRequest)
using UpdateUserResponse = BaseUserResponse;

// ---- image stories, groups and tags ----

#define ORVO_FIELDS_CreateStoryRequest(F)                  \
  F(HeaderMap, Headers, "headers")                         \
  ORVO_DRIVE_ID_FIELD(F)                                   \
  F(StrList, FileIds, "file_ids")                          \
  F(std::string, StoryName, "story_name")                  \
  F(std::string, StoryType, "story_type", .require = true)
// StoryType is marked required, but FileIds and StoryName are not. The file list uses the key
// "file_ids", whereas share links use "file_id_list" for theirs, so the entries cannot be copied
// between the two lists unchanged. The answer holds no story content, just the drive and story
// ids, and that StoryId is what the detail and task requests below ask for.
ORVO_RECORD(CreateStoryRequest)

#define ORVO_FIELDS_CreateStoryResponse(F) \
  F(std::string, DriveId, "drive_id")      \
  F(std::string, StoryId, "story_id")
ORVO_RECORD(CreateStoryResponse)

#define ORVO_FIELDS_GetPhotoCountRequest(F)    \
  F(HeaderMap, Headers, "headers")             \
  ORVO_DRIVE_ID_FIELD(F)                       \
  F(std::string, FaceGroupId, "face_group_id")
ORVO_RECORD(GetPhotoCountRequest)

#define ORVO_FIELDS_GetPhotoCountResponse(F) F(int64_t, Count, "count")
ORVO_RECORD(GetPhotoCountResponse)

#define ORVO_FIELDS_GetStoryDetailRequest(F)           \
  F(HeaderMap, Headers, "headers")                     \
  ORVO_DRIVE_ID_FIELD(F)                               \
  F(std::string, StoryId, "story_id", .require = true)
ORVO_RECORD(GetStoryDetailRequest)

#define ORVO_FIELDS_StoryResponse(F)                      \
  F(std::string, CoverFileId, "cover_file_id")            \
  F(std::string, CreatedAt, "created_at")                 \
  F(std::string, DriveId, "drive_id")                     \
  F(RecList<BaseFileResponse>, StoryFiles, "story_files") \
  F(std::string, StoryId, "story_id")                     \
  F(std::string, StoryName, "story_name")                 \
  F(std::string, StoryType, "story_type")                 \
  F(std::string, UpdatedAt, "updated_at")
ORVO_RECORD(StoryResponse)
using GetStoryDetailResponse = StoryResponse;

// The list is borrowed whole from GetStoryDetailRequest, so headers, drive id and the required
// StoryId stay equal in both. Macros are expanded on use, so an edit to the detail list takes
// effect here without touching this line. If the task request needs a field of its own, add it
// after the borrowed list instead of changing the shared one.
#define ORVO_FIELDS_GetStoryTaskRequest(F) ORVO_FIELDS_GetStoryDetailRequest(F)
// Sharing a field list still gives a record of its own, unlike a using alias, so this type and
// GetStoryDetailRequest can be told apart by overloads but not assigned to each other. The answers
// differ too: GetStoryTaskResponse has the Status of the work, while StoryResponse has the files,
// cover and times but no status.
ORVO_RECORD(GetStoryTaskRequest)

#define ORVO_FIELDS_GetStoryTaskResponse(F) \
  F(std::string, Status, "status")          \
  F(std::string, StoryId, "story_id")
ORVO_RECORD(GetStoryTaskResponse)

#define ORVO_FIELDS_AddressGroup(F)           \
  F(std::string, AddressLine, "address_line") \
  F(std::string, CoverUrl, "cover_url")       \
  F(std::string, Location, "location")        \
  F(std::string, Name, "name")                \
  F(int64_t, TotalCount, "total_count")
ORVO_RECORD(AddressGroup)

#define ORVO_FIELDS_ListAddressGroupsRequest(F) ORVO_DRIVE_PAGE_REQUEST_(F)
ORVO_RECORD(ListAddressGroupsRequest)

#define ORVO_FIELDS_ListAddressGroupsResponse(F) \
  F(RecList<AddressGroup>, Items, "items")       \
  F(std::string, NextMarker, "next_marker")
ORVO_RECORD(ListAddressGroupsResponse)

#define ORVO_FIELDS_FaceGroup(F)                   \
  F(std::string, CreatedAt, "created_at")          \
  F(std::string, FaceGroupId, "face_group_id")     \
  F(std::string, GroupCoverUrl, "group_cover_url") \
  F(std::string, GroupName, "group_name")          \
  F(int64_t, ImageCount, "image_count")            \
  F(std::string, Remarks, "remarks")               \
  F(std::string, UpdatedAt, "updated_at")
ORVO_RECORD(FaceGroup)

#define ORVO_FIELDS_ListFaceGroupsRequest(F) ORVO_DRIVE_PAGE_REQUEST_(F)
ORVO_RECORD(ListFaceGroupsRequest)

#define ORVO_FIELDS_ListFaceGroupsResponse(F) \
  F(RecList<FaceGroup>, Items, "items")       \
  F(std::string, NextMarker, "next_marker")
ORVO_RECORD(ListFaceGroupsResponse)

#define ORVO_FIELDS_ListStoryRequest(F) ORVO_DRIVE_PAGE_REQUEST_(F)
ORVO_RECORD(ListStoryRequest)

#define ORVO_FIELDS_ListStoryResponse(F)    \
  F(RecList<StoryResponse>, Items, "items") \
  F(std::string, NextMarker, "next_marker")
ORVO_RECORD(ListStoryResponse)

#define ORVO_FIELDS_ListTagsRequest(F) \
  F(HeaderMap, Headers, "headers")     \
  ORVO_DRIVE_ID_FIELD(F)
ORVO_RECORD(ListTagsRequest)

#define ORVO_FIELDS_ListTagsResponse(F) F(RecList<SystemTag>, Tags, "tags")
ORVO_RECORD(ListTagsResponse)

#define ORVO_FIELDS_SearchAddressGroupsRequest(F) \
  F(HeaderMap, Headers, "headers")                \
  F(std::string, AddressLevel, "address_level")   \
  ORVO_DRIVE_ID_FIELD(F)                          \
  F(std::string, Name, "name")
ORVO_RECORD(SearchAddressGroupsRequest)

#define ORVO_FIELDS_SearchAddressGroupsResponse(F) F(RecList<AddressGroup>, Items, "items")
ORVO_RECORD(SearchAddressGroupsResponse)

#define ORVO_FIELDS_UpdateFacegroupInfoRequest(F)               \
  F(HeaderMap, Headers, "headers")                              \
  ORVO_DRIVE_ID_FIELD(F)                                        \
  F(std::string, FaceGroupId, "face_group_id", .require = true) \
  F(std::string, GroupName, "group_name")                       \
  F(std::string, Remarks, "remarks")
ORVO_RECORD(UpdateFacegroupInfoRequest)
using UpdateFacegroupInfoResponse = FaceGroup;

// Pairs each operation's model name with the record that forms its body. The lines stand last
// because they refer to the records and aliases above. Several models share one body type through
// aliases: the anonymous listing, the index key listing and the metadata scan all rest on
// ListFileResponse, and the model name is what keeps them apart. A new operation needs its
// request, its response and a line here.
ORVO_MODEL(AdminListStoresModel, AdminListStoresResponse)
ORVO_MODEL(GetUserAccessTokenModel, GetUserAccessTokenResponse)
ORVO_MODEL(GetAsyncTaskInfoModel, GetAsyncTaskInfoResponse)
ORVO_MODEL(ListMyDrivesModel, ListMyDrivesResponse)
ORVO_MODEL(GetFileByPathModel, GetFileByPathResponse)
ORVO_MODEL(GetLastCursorModel, GetLastCursorResponse)
ORVO_MODEL(GetMediaPlayUrlModel, GetMediaPlayUrlResponse)
ORVO_MODEL(GetOfficePreviewUrlModel, GetOfficePreviewUrlResponse)
ORVO_MODEL(GetVideoPreviewSpriteUrlModel, GetVideoPreviewSpriteUrlResponse)
ORVO_MODEL(GetVideoPreviewUrlModel, GetVideoPreviewUrlResponse)
ORVO_MODEL(ListFileByAnonymousModel, ListFileByAnonymousResponse)
ORVO_MODEL(ListFileByCustomIndexKeyModel, ListFileByCustomIndexKeyResponse)
ORVO_MODEL(ListFileDeltaModel, ListFileDeltaResponse)
ORVO_MODEL(ListUploadedPartsModel, ListUploadedPartsResponse)
ORVO_MODEL(ScanFileMetaModel, ScanFileMetaResponse)
ORVO_HEADERS_MODEL(CancelShareLinkModel)
ORVO_MODEL(CreateShareLinkModel, CreateShareLinkResponse)
ORVO_MODEL(GetShareIdModel, GetShareIdResponse)
ORVO_MODEL(GetShareTokenModel, GetShareTokenResponse)
ORVO_MODEL(ListShareLinkModel, ListShareLinkResponse)
ORVO_MODEL(UpdateUserModel, UpdateUserResponse)
ORVO_MODEL(CreateStoryModel, CreateStoryResponse)
ORVO_MODEL(GetPhotoCountModel, GetPhotoCountResponse)
ORVO_MODEL(GetStoryDetailModel, GetStoryDetailResponse)
ORVO_MODEL(GetStoryTaskModel, GetStoryTaskResponse)
ORVO_MODEL(ListAddressGroupsModel, ListAddressGroupsResponse)
ORVO_MODEL(ListFaceGroupsModel, ListFaceGroupsResponse)
ORVO_MODEL(ListStoryModel, ListStoryResponse)
ORVO_MODEL(ListTagsModel, ListTagsResponse)
ORVO_MODEL(SearchAddressGroupsModel, SearchAddressGroupsResponse)
ORVO_MODEL(UpdateFacegroupInfoModel, UpdateFacegroupInfoResponse)

}  // namespace orvo::client
