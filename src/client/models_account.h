// Wire models of the account operations (account host). The system does not
// call them; they carry the fields those calls plainly need.
#pragma once

#include "client/models_common.h"

namespace orvo::client {

// The token answer shared by the sign-in and link operations.
#define ORVO_FIELDS_AccountAccessTokenResponse(F)    \
  F(std::string, AccessToken, "access_token")        \
  F(std::string, Avatar, "avatar")                   \
  F(std::string, DefaultDriveId, "default_drive_id") \
  F(std::string, DeviceId, "device_id")              \
  F(std::string, ExpireTime, "expire_time")          \
  F(int64_t, ExpiresIn, "expires_in")                \
  F(bool, IsFirstLogin, "is_first_login")            \
  F(bool, NeedLink, "need_link")                     \
  F(std::string, NickName, "nick_name")              \
  F(std::string, RefreshToken, "refresh_token")      \
  F(std::string, Role, "role")                       \
  F(std::string, State, "state")                     \
  F(std::string, TokenType, "token_type")            \
  F(std::string, UserId, "user_id")                  \
  F(std::string, UserName, "user_name")
// ORVO_RECORD is given just the record's name, so the field list above has to be called
// ORVO_FIELDS_ plus exactly that name and be defined before this line. Seven response names below,
// from CancelLinkResponse to AccountTokenResponse, are aliases of this one type, so a field added
// or renamed here changes all seven answers, and overloads cannot tell them apart. No field is
// marked .require, because one answer need not fill them all.
ORVO_RECORD(AccountAccessTokenResponse)

#define ORVO_FIELDS_LinkInfoResponse(F)                     \
  F(std::string, AuthenticationType, "authentication_type") \
  F(int64_t, CreatedAt, "created_at")                       \
  F(std::string, DomainId, "domain_id")                     \
  F(std::string, Extra, "extra")                            \
  F(std::string, Identity, "identity")                      \
  F(int64_t, LastLoginTime, "last_login_time")              \
  F(std::string, Status, "status")                          \
  F(std::string, UserId, "user_id")
ORVO_RECORD(LinkInfoResponse)

#define ORVO_FIELDS_CancelLinkRequest(F)                             \
  F(HeaderMap, Headers, "headers")                                   \
  F(std::string, TemporaryToken, "temporary_token", .require = true)
ORVO_RECORD(CancelLinkRequest)
using CancelLinkResponse = AccountAccessTokenResponse;

// Passes F on to the cancel list, so both requests keep the same fields: an edit to
// ORVO_FIELDS_CancelLinkRequest also changes this record. Give this macro its own list if the two
// calls ever need to differ.
#define ORVO_FIELDS_ConfirmLinkRequest(F) ORVO_FIELDS_CancelLinkRequest(F)
// Unlike the response aliases, this makes a struct of its own. ConfirmLink and CancelLink
// therefore take different parameter types, although the field lists match and their table rows
// differ just in name and path.
ORVO_RECORD(ConfirmLinkRequest)
using ConfirmLinkResponse = AccountAccessTokenResponse;

// SetPasswordRequest reuses this list, so a field made required here becomes required for both
// password calls. Apart from the headers, phone_region is the one field a caller may leave out.
#define ORVO_FIELDS_ChangePasswordRequest(F)                     \
  F(HeaderMap, Headers, "headers")                               \
  F(std::string, AppId, "app_id", .require = true)               \
  F(std::string, EncryptedKey, "encrypted_key", .require = true) \
  F(std::string, NewPassword, "new_password", .require = true)   \
  F(std::string, PhoneNumber, "phone_number", .require = true)   \
  F(std::string, PhoneRegion, "phone_region")                    \
  F(std::string, State, "state", .require = true)
// The two password calls share their fields but not their outcome: the operation table expects 200
// with a body for ChangePassword, which yields a user_id, and 204 without a body for SetPassword,
// which has no response record.
ORVO_RECORD(ChangePasswordRequest)

#define ORVO_FIELDS_ChangePasswordResponse(F) F(std::string, UserId, "user_id")
ORVO_RECORD(ChangePasswordResponse)

#define ORVO_FIELDS_SetPasswordRequest(F) ORVO_FIELDS_ChangePasswordRequest(F)
ORVO_RECORD(SetPasswordRequest)

#define ORVO_FIELDS_VerifyCodeRequest(F)                       \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, AppId, "app_id", .require = true)             \
  F(std::string, PhoneNumber, "phone_number", .require = true) \
  F(std::string, PhoneRegion, "phone_region")                  \
  F(std::string, SmsCode, "sms_code", .require = true)         \
  F(std::string, SmsCodeId, "sms_code_id", .require = true)    \
  F(std::string, VerifyType, "verify_type")
ORVO_RECORD(VerifyCodeRequest)

#define ORVO_FIELDS_VerifyCodeResponse(F) F(std::string, State, "state")
ORVO_RECORD(VerifyCodeResponse)

#define ORVO_FIELDS_GetAccessTokenByLinkInfoRequest(F)  \
  F(HeaderMap, Headers, "headers")                      \
  F(std::string, Extra, "extra")                        \
  F(std::string, Identity, "identity", .require = true) \
  F(std::string, Type, "type", .require = true)
ORVO_RECORD(GetAccessTokenByLinkInfoRequest)
using GetAccessTokenByLinkInfoResponse = AccountAccessTokenResponse;

// Here app_id is required, while GetPublicKeyRequest carries the same key as optional. The two
// lists look alike but cannot be merged without changing what one of the calls accepts.
#define ORVO_FIELDS_GetCaptchaRequest(F)           \
  F(HeaderMap, Headers, "headers")                 \
  F(std::string, AppId, "app_id", .require = true)
// The answer's captcha_id has the same wire key as the optional CaptchaId of LoginRequest and
// MobileSendSmsCodeRequest, where it sits beside the captcha_text field, so the key's spelling
// must stay equal in all three.
ORVO_RECORD(GetCaptchaRequest)

#define ORVO_FIELDS_GetCaptchaResponse(F)         \
  F(std::string, Captcha, "captcha")              \
  F(std::string, CaptchaFormat, "captcha_format") \
  F(std::string, CaptchaId, "captcha_id")
ORVO_RECORD(GetCaptchaResponse)

#define ORVO_FIELDS_GetLinkInfoRequest(F) ORVO_FIELDS_GetAccessTokenByLinkInfoRequest(F)
ORVO_RECORD(GetLinkInfoRequest)
using GetLinkInfoResponse = LinkInfoResponse;

// Looks links up by user, where GetLinkInfoRequest needs an identity and a type. That is why the
// answer here is a list under "items" and not a single link record.
#define ORVO_FIELDS_GetLinkInfoByUserIdRequest(F)    \
  F(HeaderMap, Headers, "headers")                   \
  F(std::string, UserId, "user_id", .require = true)
// The response that follows holds a RecList of LinkInfoResponse, so that record has to stay
// declared above this point. Its fields are shared with GetLinkInfo, and a change to them shows in
// both answers.
ORVO_RECORD(GetLinkInfoByUserIdRequest)

#define ORVO_FIELDS_GetLinkInfoByUserIdResponse(F) F(RecList<LinkInfoResponse>, Items, "items")
ORVO_RECORD(GetLinkInfoByUserIdResponse)

#define ORVO_FIELDS_GetPublicKeyRequest(F) \
  F(HeaderMap, Headers, "headers")         \
  F(std::string, AppId, "app_id")
ORVO_RECORD(GetPublicKeyRequest)

#define ORVO_FIELDS_GetPublicKeyResponse(F) \
  F(std::string, AppId, "app_id")           \
  F(std::string, PublicKey, "public_key")
ORVO_RECORD(GetPublicKeyResponse)

#define ORVO_FIELDS_LinkRequest(F)                      \
  F(HeaderMap, Headers, "headers")                      \
  F(std::string, Extra, "extra")                        \
  F(std::string, Identity, "identity", .require = true) \
  F(std::string, Status, "status")                      \
  F(std::string, Type, "type", .require = true)         \
  F(std::string, UserId, "user_id", .require = true)
ORVO_RECORD(LinkRequest)
using LinkResponse = AccountAccessTokenResponse;

// No app_id is listed, unlike the login, register and send-code requests for the same kind of
// phone number. Only phone_number is required.
#define ORVO_FIELDS_CheckExistRequest(F)                       \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, PhoneNumber, "phone_number", .require = true) \
  F(std::string, PhoneRegion, "phone_region")
// The answer repeats both phone keys next to is_exist, so a caller can match a result to its
// number without keeping the request.
ORVO_RECORD(CheckExistRequest)

#define ORVO_FIELDS_CheckExistResponse(F)     \
  F(bool, IsExist, "is_exist")                \
  F(std::string, PhoneNumber, "phone_number") \
  F(std::string, PhoneRegion, "phone_region")
ORVO_RECORD(CheckExistResponse)

#define ORVO_FIELDS_LoginRequest(F)                            \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, AppId, "app_id", .require = true)             \
  F(bool, AutoRegister, "auto_register")                       \
  F(std::string, CaptchaId, "captcha_id")                      \
  F(std::string, CaptchaText, "captcha_text")                  \
  F(std::string, EncryptedKey, "encrypted_key")                \
  F(std::string, Password, "password")                         \
  F(std::string, PhoneNumber, "phone_number", .require = true) \
  F(std::string, PhoneRegion, "phone_region")                  \
  F(std::string, SmsCode, "sms_code")                          \
  F(std::string, SmsCodeId, "sms_code_id")
ORVO_RECORD(LoginRequest)
using LoginResponse = AccountAccessTokenResponse;

// Both SMS fields are required here but optional in LoginRequest, which also has password fields.
// Copying this list over the login one would reject every login made with a password alone.
#define ORVO_FIELDS_RegisterRequest(F)                         \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, AppId, "app_id", .require = true)             \
  F(std::string, PhoneNumber, "phone_number", .require = true) \
  F(std::string, PhoneRegion, "phone_region")                  \
  F(std::string, SmsCode, "sms_code", .require = true)         \
  F(std::string, SmsCodeId, "sms_code_id", .require = true)
// The table row for Register accepts status 200 with a body, not the 201 used by CreateUser. A 201
// answer would match neither body status (200, 0) nor the empty status 0, and so would count as an
// error.
ORVO_RECORD(RegisterRequest)
using RegisterResponse = AccountAccessTokenResponse;

// The captcha pair is optional, and each half is a separate field, so the marks here do not force
// them to come together. Type must be set even when no captcha is sent.
#define ORVO_FIELDS_MobileSendSmsCodeRequest(F)                \
  F(HeaderMap, Headers, "headers")                             \
  F(std::string, AppId, "app_id", .require = true)             \
  F(std::string, CaptchaId, "captcha_id")                      \
  F(std::string, CaptchaText, "captcha_text")                  \
  F(std::string, PhoneNumber, "phone_number", .require = true) \
  F(std::string, PhoneRegion, "phone_region")                  \
  F(std::string, Type, "type", .require = true)
// The answer's one field, sms_code_id, uses the key that VerifyCodeRequest and RegisterRequest
// require and LoginRequest accepts, which lets its value be passed on unchanged.
ORVO_RECORD(MobileSendSmsCodeRequest)

#define ORVO_FIELDS_MobileSendSmsCodeResponse(F) F(std::string, SmsCodeId, "sms_code_id")
ORVO_RECORD(MobileSendSmsCodeResponse)

#define ORVO_FIELDS_AccountRevokeRequest(F)     \
  F(HeaderMap, Headers, "headers")              \
  F(std::string, AppId, "app_id")               \
  F(std::string, RefreshToken, "refresh_token")
ORVO_RECORD(AccountRevokeRequest)

#define ORVO_FIELDS_AccountTokenRequest(F)                       \
  F(HeaderMap, Headers, "headers")                               \
  F(JsonMap, AdditionData, "addition_data")                      \
  F(std::string, AppId, "app_id", .require = true)               \
  F(std::string, GrantType, "grant_type", .require = true)       \
  F(std::string, RefreshToken, "refresh_token", .require = true)
ORVO_RECORD(AccountTokenRequest)
using AccountTokenResponse = AccountAccessTokenResponse;

// The client declares each operation as returning Result of Name##Model, so the table row Login
// needs a LoginModel here, and a new account row does not compile without its model. These lines
// come last because each names a response type that must already be declared. Models built on the
// shared token record are still separate structs; just their BodyRecord is the same type.
// SetPassword and AccountRevoke take the headers-only form: their rows allow 204 alone, and the
// Body field of ORVO_MODEL is marked required, which an answer without a body could not fill.
ORVO_MODEL(CancelLinkModel, CancelLinkResponse)
ORVO_MODEL(ConfirmLinkModel, ConfirmLinkResponse)
ORVO_MODEL(ChangePasswordModel, ChangePasswordResponse)
ORVO_HEADERS_MODEL(SetPasswordModel)
ORVO_MODEL(VerifyCodeModel, VerifyCodeResponse)
ORVO_MODEL(GetAccessTokenByLinkInfoModel, GetAccessTokenByLinkInfoResponse)
ORVO_MODEL(GetCaptchaModel, GetCaptchaResponse)
ORVO_MODEL(GetLinkInfoModel, GetLinkInfoResponse)
ORVO_MODEL(GetLinkInfoByUserIdModel, GetLinkInfoByUserIdResponse)
ORVO_MODEL(GetPublicKeyModel, GetPublicKeyResponse)
ORVO_MODEL(LinkModel, LinkResponse)
ORVO_MODEL(CheckExistModel, CheckExistResponse)
ORVO_MODEL(LoginModel, LoginResponse)
ORVO_MODEL(RegisterModel, RegisterResponse)
ORVO_MODEL(MobileSendSmsCodeModel, MobileSendSmsCodeResponse)
ORVO_HEADERS_MODEL(AccountRevokeModel)
ORVO_MODEL(AccountTokenModel, AccountTokenResponse)

}  // namespace orvo::client
