'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE, BOB } = require('../testlib/fixture');
const { userApiToken } = require('../lib/accounts');

const ctx = useServer();

const signIn = async ([email, password]) => {
    const reply = await ctx.json('POST', 'account/login',
        { form: { username: email, password, from: '10', token: userApiToken(email) } });
    assert.equal(reply.success, true, JSON.stringify(reply));
    return reply.data;
};
const lastSms = async (purpose, to) => {
    const codes = (await ctx.json('GET', '__test/sms')).filter((s) => s.purpose === purpose && s.to === to);
    return codes.length ? codes[codes.length - 1].code : '';
};

describe('login service', () => {
    test('signs in with the user-API token and hands out rising login log ids', async () => {
        const first = await signIn(ALICE);
        const second = await signIn(ALICE);
        assert.equal(first.id, 1);
        assert.equal(first.name, 'alice@example.com');
        assert.ok(second.loginLogId > first.loginLogId);
        for (const form of [
            { username: 'alice@example.com', password: 'nope', token: userApiToken('alice@example.com') },
            { username: 'alice@example.com', password: 'alice-pass', token: 'x' },
        ]) {
            const refused = await ctx.json('POST', 'account/login', { form });
            assert.equal(refused.success, false);
            assert.match(refused.errMsg, /^\d+:/);
        }
    });

    test('password recovery by SMS code', async () => {
        assert.equal((await ctx.json('POST', 'account/login/forgetPwd/sendCode',
            { form: { account: 'bob@example.com', source: '2' } })).success, true);
        const code = await lastSms('forgetPwd', 'bob@example.com');
        const form = (overrides) => ({ account: 'bob@example.com', pwd1: 'n&w', pwd2: 'n&w', code, source: '2',
            ...overrides });
        assert.equal((await ctx.json('POST', 'account/login/forgetPwd', { form: form({ code: '000000' }) })).success,
            false);
        assert.equal((await ctx.json('POST', 'account/login/forgetPwd', { form: form({ pwd2: 'x' }) })).success,
            false);
        assert.equal((await ctx.json('POST', 'account/login/forgetPwd', { form: form() })).success, true);
        await signIn(['bob@example.com', 'n&w']);
    });
});

describe('user API', () => {
    test('nickname, password and mobile changes take effect', async () => {
        const { id } = await signIn(BOB);
        const nick = await ctx.json('POST', 'account/api/user/setUserNickname', { form: { nickname: '鲍勃', userId: id } });
        assert.deepEqual(nick, { code: 0, errMsg: '', data: '鲍勃' });
        assert.equal((await ctx.json('POST', 'account/api/userAPI/getUserById', { form: { id } })).data.nickname, '鲍勃');

        const change = (oldPwd, newPwd) => ctx.json('POST', 'account/api/user/updatePassword',
            { form: { oldPwd, newPwd1: newPwd, newPwd2: newPwd, userId: id } });
        assert.equal((await change('wrong', 'p=2')).success, false);
        assert.equal((await change('bob-pass', 'p=2')).success, true);

        await ctx.json('POST', 'account/api/user/sendVerificationCode', { form: { mobile: '13900000002', source: '2' } });
        const code = await lastSms('bindPhone', '13900000002');
        const bind = (password) => ctx.json('POST', 'account/api/user/bindPhone',
            { form: { account: '13900000002', code, userId: id, password, source: '2' } });
        assert.equal((await bind('bob-pass')).success, false);
        assert.equal((await bind('p=2')).success, true);
        assert.equal((await ctx.json('POST', 'account/api/userAPI/getUserById', { form: { id } })).data.mobile,
            '13900000002');
    });

    test('points and payment need the user-API token', async () => {
        const bob = await signIn(BOB);
        const token = userApiToken('bob@example.com');
        const pay = (form) => ctx.json('POST', 'account/api/pay/OrvantaPay', { form: { buyerUserId: bob.id, token,
            objId: '5', ...form } });
        assert.equal((await pay({ token: 'forged' })).success, false);
        assert.deepEqual((await pay({})).data, { amount: 90 });
        assert.equal((await ctx.json('POST', 'account/api/pay/acountAmount', { form: { userId: bob.id, from: '10',
            token } })).data.amount, 90);
        const alice = await signIn(ALICE);
        const free = await ctx.json('POST', 'account/api/pay/OrvantaPay',
            { form: { buyerUserId: alice.id, token: userApiToken('alice@example.com') } });
        assert.equal(free.data, '您还可免费下载场景5次。');
    });
});

test('registration needs the session of the picture code, then the SMS code', async () => {
    const picture = await ctx.call('POST', 'account/register/pcode');
    const cookie = picture.headers.get('set-cookie').split(';')[0];
    const pictureCode = picture.text.slice(4);
    const headers = { Cookie: cookie };
    const sendCode = (securityCode, extra = {}) => ctx.json('POST', 'account/register/register/sendCode',
        { form: { mobile: '13900000009', securityCode }, ...extra });
    assert.equal((await sendCode(pictureCode)).success, false); // no session cookie
    assert.equal((await sendCode('00000', { headers })).success, false);
    assert.equal((await sendCode(pictureCode, { headers })).success, true);
    const code = await lastSms('register', '13900000009');
    const register = await ctx.json('POST', 'account/register/register',
        { form: { mobile: '13900000009', pwd1: 'a&b', pwd2: 'a&b', code, identity: '1' }, headers });
    assert.equal(register.success, true);
    await signIn(['13900000009', 'a&b']);
});

test('__test/bodies keeps each form body as it arrived', async () => {
    await ctx.call('POST', 'user/findpw', { form: 'account=a%40b.cn&pwd1=a%26b&pwd2=a&b&keyt=1' });
    const bodies = await ctx.json('GET', '__test/bodies');
    assert.deepEqual(bodies.at(-1),
        { method: 'POST', path: '/user/findpw', body: 'account=a%40b.cn&pwd1=a%26b&pwd2=a&b&keyt=1' });
});
