// The table of the API client's operations: one line per operation with its
// request record, path, host kind and success statuses. The client declares
// and defines both forms of every operation from this one table.
#pragma once

// X(Name, RequestRecord, Path, HostKind, BodyStatusA, BodyStatusB, EmptyStatus)
// A success status with a body is BodyStatusA or BodyStatusB; EmptyStatus is
// the success without a body; 0 means none. The result record is Name##Model.
#define ORVO_CLIENT_OPERATIONS(X)                                                                         \
  X(BatchOperation, BatchRequest, "/v2/batch", Api, 200, 0, 0)                                            \
  X(CreateDrive, CreateDriveRequest, "/v2/drive/create", Api, 201, 0, 0)                                  \
  X(DeleteDrive, DeleteDriveRequest, "/v2/drive/delete", Api, 0, 0, 204)                                  \
  X(GetDrive, GetDriveRequest, "/v2/drive/get", Api, 200, 0, 0)                                           \
  X(GetDefaultDrive, GetDefaultDriveRequest, "/v2/drive/get_default_drive", Api, 200, 0, 0)               \
  X(ListDrives, ListDriveRequest, "/v2/drive/list", Api, 200, 0, 0)                                       \
  X(UpdateDrive, UpdateDriveRequest, "/v2/drive/update", Api, 200, 0, 0)                                  \
  X(CompleteFile, CompleteFileRequest, "/v2/file/complete", Api, 200, 0, 0)                               \
  X(CopyFile, CopyFileRequest, "/v2/file/copy", Api, 201, 202, 0)                                         \
  X(CreateFile, CreateFileRequest, "/v2/file/create", Api, 201, 0, 0)                                     \
  X(DeleteFile, DeleteFileRequest, "/v2/file/delete", Api, 202, 0, 204)                                   \
  X(GetFile, GetFileRequest, "/v2/file/get", Api, 200, 0, 0)                                              \
  X(GetDownloadUrl, GetDownloadUrlRequest, "/v2/file/get_download_url", Api, 200, 0, 0)                   \
  X(GetUploadUrl, GetUploadUrlRequest, "/v2/file/get_upload_url", Api, 200, 0, 0)                         \
  X(ListFile, ListFileRequest, "/v2/file/list", Api, 200, 0, 0)                                           \
  X(MoveFile, MoveFileRequest, "/v2/file/move", Api, 200, 0, 0)                                           \
  X(SearchFile, SearchFileRequest, "/v2/file/search", Api, 200, 0, 0)                                     \
  X(UpdateFile, UpdateFileMetaRequest, "/v2/file/update", Api, 200, 0, 0)                                 \
  X(CreateUser, CreateUserRequest, "/v2/user/create", Api, 201, 0, 0)                                     \
  X(DeleteUser, DeleteUserRequest, "/v2/user/delete", Api, 0, 0, 204)                                     \
  X(GetUser, GetUserRequest, "/v2/user/get", Api, 200, 0, 0)                                              \
  X(ListUsers, ListUserRequest, "/v2/user/list", Api, 200, 0, 0)                                          \
  X(SearchUser, SearchUserRequest, "/v2/user/search", Api, 200, 0, 0)                                     \
  X(CancelLink, CancelLinkRequest, "/v2/account/cancel_link", Account, 200, 0, 0)                         \
  X(ConfirmLink, ConfirmLinkRequest, "/v2/account/confirm_link", Account, 200, 0, 0)                      \
  X(ChangePassword, ChangePasswordRequest, "/v2/account/default/change_password", Account, 200, 0, 0)     \
  X(SetPassword, SetPasswordRequest, "/v2/account/default/set_password", Account, 0, 0, 204)              \
  X(VerifyCode, VerifyCodeRequest, "/v2/account/default/verify_code", Account, 200, 0, 0)                 \
  X(GetAccessTokenByLinkInfo, GetAccessTokenByLinkInfoRequest, "/v2/account/get_access_token_by_link_info", \
    Account, 200, 0, 0)                                                                                   \
  X(GetCaptcha, GetCaptchaRequest, "/v2/account/get_captcha", Account, 200, 0, 0)                         \
  X(GetLinkInfo, GetLinkInfoRequest, "/v2/account/get_link_info", Account, 200, 0, 0)                     \
  X(GetLinkInfoByUserId, GetLinkInfoByUserIdRequest, "/v2/account/get_link_info_by_user_id", Account, 200, \
    0, 0)                                                                                                 \
  X(GetPublicKey, GetPublicKeyRequest, "/v2/account/get_public_key", Account, 200, 0, 0)                  \
  X(Link, LinkRequest, "/v2/account/link", Account, 200, 0, 0)                                            \
  X(CheckExist, CheckExistRequest, "/v2/account/mobile/check_exist", Account, 200, 0, 0)                  \
  X(Login, LoginRequest, "/v2/account/mobile/login", Account, 200, 0, 0)                                  \
  X(Register, RegisterRequest, "/v2/account/mobile/register", Account, 200, 0, 0)                         \
  X(MobileSendSmsCode, MobileSendSmsCodeRequest, "/v2/account/mobile/send_sms_code", Account, 200, 0, 0)  \
  X(AccountRevoke, AccountRevokeRequest, "/v2/account/revoke", Account, 0, 0, 204)                        \
  X(AccountToken, AccountTokenRequest, "/v2/account/token", Account, 200, 0, 0)                           \
  X(AdminListStores, AdminListStoresRequest, "/v2/domain/list_stores", Api, 200, 0, 0)                    \
  X(GetUserAccessToken, GetUserAccessTokenRequest, "/v2/user/get_access_token", Api, 200, 0, 0)           \
  X(GetAsyncTaskInfo, GetAsyncTaskInfoRequest, "/v2/async_task/get", Api, 200, 0, 0)                      \
  X(ListMyDrives, ListMyDrivesRequest, "/v2/drive/list_my_drives", Api, 200, 0, 0)                        \
  X(GetFileByPath, GetFileByPathRequest, "/v2/file/get_by_path", Api, 200, 0, 0)                          \
  X(GetLastCursor, GetLastCursorRequest, "/v2/file/get_last_cursor", Api, 200, 0, 0)                      \
  X(GetMediaPlayUrl, GetMediaPlayUrlRequest, "/v2/file/get_media_play_url", Api, 200, 0, 0)               \
  X(GetOfficePreviewUrl, GetOfficePreviewUrlRequest, "/v2/file/get_office_preview_url", Api, 200, 0, 0)   \
  X(GetVideoPreviewSpriteUrl, GetVideoPreviewSpriteUrlRequest, "/v2/file/get_video_preview_sprite_url",   \
    Api, 200, 0, 0)                                                                                       \
  X(GetVideoPreviewUrl, GetVideoPreviewUrlRequest, "/v2/file/get_video_preview_url", Api, 200, 0, 0)      \
  X(ListFileByAnonymous, ListFileByAnonymousRequest, "/v2/file/list_by_anonymous", Api, 200, 0, 0)        \
  X(ListFileByCustomIndexKey, ListFileByCustomIndexKeyRequest, "/v2/file/list_by_custom_index_key", Api,  \
    200, 0, 0)                                                                                            \
  X(ListFileDelta, ListFileDeltaRequest, "/v2/file/list_delta", Api, 200, 0, 0)                           \
  X(ListUploadedParts, ListUploadedPartsRequest, "/v2/file/list_uploaded_parts", Api, 200, 0, 0)          \
  X(ScanFileMeta, ScanFileMetaRequest, "/v2/file/scan", Api, 200, 0, 0)                                   \
  X(CancelShareLink, CancelShareLinkRequest, "/v2/share_link/cancel", Api, 0, 0, 204)                     \
  X(CreateShareLink, CreateShareLinkRequest, "/v2/share_link/create", Api, 201, 0, 0)                     \
  X(GetShareId, GetShareIdRequest, "/v2/share_link/get_share_id", Api, 200, 0, 0)                         \
  X(GetShareToken, GetShareTokenRequest, "/v2/share_link/get_share_token", Api, 200, 0, 0)                \
  X(ListShareLink, ListShareLinkRequest, "/v2/share_link/list", Api, 200, 0, 0)                           \
  X(UpdateUser, UpdateUserRequest, "/v2/user/update", Api, 200, 0, 0)                                     \
  X(CreateStory, CreateStoryRequest, "/v2/image/create_story", Api, 200, 0, 0)                            \
  X(GetPhotoCount, GetPhotoCountRequest, "/v2/image/get_photo_count", Api, 200, 0, 0)                     \
  X(GetStoryDetail, GetStoryDetailRequest, "/v2/image/get_story_detail", Api, 200, 0, 0)                  \
  X(GetStoryTask, GetStoryTaskRequest, "/v2/image/get_story_task", Api, 200, 0, 0)                        \
  X(ListAddressGroups, ListAddressGroupsRequest, "/v2/image/list_address_groups", Api, 200, 0, 0)         \
  X(ListFaceGroups, ListFaceGroupsRequest, "/v2/image/list_face_groups", Api, 200, 0, 0)                  \
  X(ListStory, ListStoryRequest, "/v2/image/list_story", Api, 200, 0, 0)                                  \
  X(ListTags, ListTagsRequest, "/v2/image/list_tags", Api, 200, 0, 0)                                     \
  X(SearchAddressGroups, SearchAddressGroupsRequest, "/v2/image/search_address_groups", Api, 200, 0, 0)   \
  X(UpdateFacegroupInfo, UpdateFacegroupInfoRequest, "/v2/image/update_facegroup_info", Api, 200, 0, 0)
