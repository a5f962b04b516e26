'use strict';

// The three account services beside the print service: the login service under
// /account/login, the user API under /account/api/ and the registration service under
// /account/register/. Replies use the {"success", "errMsg", "data"} envelope; the nickname
// and avatar calls answer {"code", "errMsg", "data"}. No SMS leaves the server: the codes it
// would send are kept for the tests (GET /__test/sms).

const crypto = require('node:crypto');
const multer = require('multer');

// The key the client appends before hashing its user-API token (its built-in default).
const TOKEN_KEY = 'Tv7ua#Kz2mQp';

const md5 = (text) => crypto.createHash('md5').update(text, 'utf8').digest('hex');
const userApiToken = (text) => md5(`${text}${TOKEN_KEY}`);

function text(value) {
    return value === undefined || value === null ? '' : String(value);
}

function addAccountRoutes(app, state) {
    const ok = (res, data = null) => res.json({ success: true, errMsg: '', data });
    const refuse = (res, errMsg) => res.json({ success: false, errMsg, data: null });
    const f = (req) => req.body || {};
    const userOf = (req, member = 'userId') => state.findUserById(Number.parseInt(text(f(req)[member]), 10));

    const sendSms = (purpose, to) => {
        const code = String(crypto.randomInt(100000, 1000000));
        state.smsCodes.push({ purpose, to, code });
        return code;
    };
    const lastSms = (purpose, to) =>
        [...state.smsCodes].reverse().find((s) => s.purpose === purpose && s.to === to) || null;

    // Login service

    app.post('/account/login', (req, res) => {
        const user = state.findUser(text(f(req).username).trim());
        if (!user || user.password !== text(f(req).password)) {
            refuse(res, '1001:帐号或密码错误');
            return;
        }
        if (text(f(req).token) !== userApiToken(text(f(req).username))) {
            refuse(res, '1002:token错误');
            return;
        }
        const loginLogId = state.nextIds.loginLog++;
        ok(res, {
            id: user.id, name: user.email, avatar: user.avatar, mobile: user.mobile,
            cloudIdentityTag: 0, loginLogId,
        });
    });

    app.post('/account/login/forgetPwd/sendCode', (req, res) => {
        const user = state.findUser(text(f(req).account).trim());
        if (!user) {
            refuse(res, '帐号不存在');
            return;
        }
        sendSms('forgetPwd', user.email);
        ok(res);
    });

    app.post('/account/login/setting/verificationCode', (req, res) => {
        const sms = lastSms('bindPhone', text(f(req).mobile)) || lastSms('forgetPwd', text(f(req).mobile));
        if (!sms || sms.code !== text(f(req).code)) {
            refuse(res, '验证码错误');
            return;
        }
        ok(res);
    });

    app.post('/account/login/forgetPwd', (req, res) => {
        const user = state.findUser(text(f(req).account).trim());
        const sms = user ? lastSms('forgetPwd', user.email) : null;
        if (!sms || sms.code !== text(f(req).code)) {
            refuse(res, '验证码错误');
        } else if (!text(f(req).pwd1) || text(f(req).pwd1) !== text(f(req).pwd2)) {
            refuse(res, '两次输入的密码不一致');
        } else {
            user.password = text(f(req).pwd1);
            ok(res);
        }
    });

    app.post('/account/login/updateLoginDate', (req, res) => {
        if (!(Number.parseInt(text(f(req).loginLogId), 10) > 0)) {
            refuse(res, '参数错误');
            return;
        }
        ok(res);
    });

    // User API

    app.post('/account/api/userAPI/getUserById', (req, res) => {
        const user = userOf(req, 'id');
        if (!user) {
            refuse(res, '用户不存在');
            return;
        }
        ok(res, { id: user.id, nickname: user.nick, mobile: user.mobile });
    });

    app.post('/account/api/user/setUserNickname', (req, res) => {
        const user = userOf(req);
        const nickname = text(f(req).nickname).trim();
        if (!user || !nickname) {
            res.json({ code: 1, errMsg: user ? '昵称不能为空' : '用户不存在', data: '' });
            return;
        }
        user.nick = nickname;
        res.json({ code: 0, errMsg: '', data: nickname });
    });

    const avatarUpload = multer({ storage: multer.memoryStorage(), limits: { fileSize: 4 * 1024 * 1024, files: 1 } });
    app.post('/account/api/user/setUserInfo', avatarUpload.single('file'), (req, res) => {
        const user = userOf(req);
        if (!user || !req.file) {
            res.json({ code: 1, errMsg: user ? '没有图片' : '用户不存在', data: '' });
            return;
        }
        user.avatar = `http://127.0.0.1:${req.socket.localPort}/static/avatar/${user.id}-${Date.now()}.jpg`;
        res.json({ code: 0, errMsg: '', data: user.avatar });
    });

    app.post('/account/api/user/updatePassword', (req, res) => {
        const user = userOf(req);
        if (!user || user.password !== text(f(req).oldPwd)) {
            refuse(res, '原密码错误');
        } else if (!text(f(req).newPwd1) || text(f(req).newPwd1) !== text(f(req).newPwd2)) {
            refuse(res, '两次输入的密码不一致');
        } else {
            user.password = text(f(req).newPwd1);
            ok(res);
        }
    });

    app.post('/account/api/user/bind', (req, res) => {
        const user = userOf(req);
        if (!user || user.password !== text(f(req).password)) {
            refuse(res, '密码错误');
            return;
        }
        user.mobile = text(f(req).account);
        ok(res);
    });

    app.post('/account/api/user/sendVerificationCode', (req, res) => {
        if (!/^1\d{10}$/.test(text(f(req).mobile))) {
            refuse(res, '手机号格式不正确');
            return;
        }
        sendSms('bindPhone', text(f(req).mobile));
        ok(res);
    });

    app.post('/account/api/user/bindPhone', (req, res) => {
        const user = userOf(req);
        const mobile = text(f(req).account);
        const sms = lastSms('bindPhone', mobile);
        if (!user || user.password !== text(f(req).password)) {
            refuse(res, '密码错误');
        } else if (!sms || sms.code !== text(f(req).code)) {
            refuse(res, '验证码错误');
        } else {
            user.mobile = mobile;
            ok(res);
        }
    });

    const tokenUser = (req, member) => {
        const user = userOf(req, member);
        return user && text(f(req).token) === userApiToken(user.email) ? user : null;
    };

    app.post('/account/api/pay/acountAmount', (req, res) => {
        const user = tokenUser(req, 'userId');
        if (!user) {
            refuse(res, 'token错误');
            return;
        }
        ok(res, { amount: user.points });
    });

    // Paying costs 10 points; a VIP account downloads for free and is told how often it still may.
    app.post('/account/api/pay/OrvantaPay', (req, res) => {
        const user = tokenUser(req, 'buyerUserId');
        if (!user) {
            refuse(res, 'token错误');
        } else if (user.vip) {
            res.json({ success: true, errMsg: '', needPay: false, data: '您还可免费下载场景5次。' });
        } else if (user.points < 10) {
            res.json({ success: false, errMsg: '积分不足', needPay: true, data: null });
        } else {
            user.points -= 10;
            res.json({ success: true, errMsg: '', needPay: true, data: { amount: user.points } });
        }
    });

    // Registration service: the picture code belongs to a session cookie.

    app.post('/account/register/pcode', (req, res) => {
        const session = crypto.randomBytes(12).toString('hex');
        const code = String(crypto.randomInt(10000, 100000));
        state.registerSessions.set(session, { code });
        res.set('Set-Cookie', `JSESSIONID=${session}; Path=/`);
        res.type('image/png').send(Buffer.from(`PNG ${code}`));
    });

    const sessionOf = (req) => {
        const match = /(?:^|;\s*)JSESSIONID=([0-9a-f]+)/.exec(text(req.get('cookie')));
        return match ? state.registerSessions.get(match[1]) || null : null;
    };

    app.post('/account/register/register/sendCode', (req, res) => {
        const session = sessionOf(req);
        if (!session || session.code !== text(f(req).securityCode)) {
            refuse(res, '图片验证码错误');
            return;
        }
        session.mobile = text(f(req).mobile);
        sendSms('register', session.mobile);
        ok(res);
    });

    app.post('/account/register/register', (req, res) => {
        const session = sessionOf(req);
        const mobile = text(f(req).mobile);
        const sms = lastSms('register', mobile);
        if (!session || session.mobile !== mobile || !sms || sms.code !== text(f(req).code)) {
            refuse(res, '验证码错误');
        } else if (!text(f(req).pwd1) || text(f(req).pwd1) !== text(f(req).pwd2)) {
            refuse(res, '两次输入的密码不一致');
        } else if (state.findUser(mobile)) {
            refuse(res, '帐号已存在');
        } else {
            state.addUser({ email: mobile, mobile, password: text(f(req).pwd1), nick: mobile });
            ok(res);
        }
    });

    app.get('/__test/sms', (req, res) => res.json(state.smsCodes));
}

module.exports = { addAccountRoutes, userApiToken, TOKEN_KEY };
